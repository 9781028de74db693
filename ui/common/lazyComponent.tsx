// Components whose code loads apart from the page's entry script, so that the
// first screen evaluates less before it shows. Each one loads when it first
// renders or when preloadLazyComponents() runs, whichever comes first; the
// shell preloads them all once the first screen is up, so that a tray or the
// reader opens without waiting for its code.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";

type Loader = () => Promise<unknown>;

const loaders: Loader[] = [];

export type LazyComponent<P> = ComponentType<P> & { preload: () => Promise<ComponentType<P>> };

/**
 * The component `name` of the module `load` imports. Until its code has
 * loaded it renders `fallback` (nothing by default), in a Suspense boundary
 * of its own, so that the wait never hides anything around it.
 */
export function lazyComponent<M, K extends keyof M & string, P extends object = M[K] extends ComponentType<infer Q> ? Q & object : never>(
  load: () => Promise<M>,
  name: K,
  fallback?: (props: P) => ReactNode,
): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (m) => (loaded = m[name] as unknown as ComponentType<P>),
      (error: unknown) => {
        // A later render or preload tries again.
        loading = null;
        throw error;
      },
    ));
  const Lazy = lazy(() => preload().then((component) => ({ default: component })));
  // React.lazy suspends once even for code that has loaded already; an
  // instance mounted after the preload renders the component itself. Each
  // instance keeps what it mounted with, so it never remounts.
  function Component(props: P) {
    const [Loaded] = useState(() => loaded);
    if (Loaded) return <Loaded {...props} />;
    const Pending = Lazy as unknown as ComponentType<P>;
    return (
      <Suspense fallback={fallback ? fallback(props) : null}>
        <Pending {...props} />
      </Suspense>
    );
  }
  Component.displayName = `Lazy(${name})`;
  loaders.push(preload);
  return Object.assign(Component, { preload });
}

/** Loads the code of every lazy component; a failure shows when the component renders. */
export function preloadLazyComponents(): void {
  for (const preload of loaders) preload().catch(() => {});
}
