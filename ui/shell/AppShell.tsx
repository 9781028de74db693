// The tab shell: the navigation rail (a bottom bar below 900 px) and the
// selected tab. The tabs' own screens come from their owners through `tabs`.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { lazy, Suspense, type ReactNode } from "react";
import type { IconType } from "react-icons";
import { LuCircleUser, LuHouse, LuImport, LuLibrary, LuSearch, LuSettings, LuStore } from "react-icons/lu";
import { Store, db, loginModalOpenAtom } from "../connected";
import { PersistentPlayer } from "./mountPoints";
import type { BookMetadata } from "../read-aloud";
import { useReadAloudSession } from "../read-aloud";
import { currentBookIdAtom } from "../reader";
import { libraryLoadingAtom, librarySearchFocusRequestAtom } from "../library";
import { selectedTabAtom, type Tab } from "../common";

export interface AppShellProps {
  /** The open-book handler of the root view, for the library's book cards. */
  onBookOpen: (bytes: ArrayBuffer | Uint8Array, bookId: string, location?: string | number, metadata?: BookMetadata) => Promise<void>;
  onImport: () => void;
  /** Each tab's screen; Store and Settings have defaults. */
  tabs?: Partial<Record<Tab, ReactNode>>;
}

// The Store and Settings tabs load when first opened.
const Settings = lazy(() => import("./settingsPage/Settings").then((m) => ({ default: m.Settings })));

export const TABS: { id: Tab; label: string; icon: IconType }[] = [
  { id: "home", label: "Home", icon: LuHouse },
  { id: "library", label: "Library", icon: LuLibrary },
  { id: "store", label: "Store", icon: LuStore },
  { id: "settings", label: "Settings", icon: LuSettings },
];

function TabButtons({ className, selected, select }: { className: string; selected: Tab; select: (t: Tab) => void }) {
  return (
    <>
      {TABS.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          className={`${className}${selected === id ? " is-active" : ""}`}
          data-tab={id}
          aria-current={selected === id ? "page" : undefined}
          onClick={() => select(id)}
        >
          <Icon aria-hidden="true" className="nav-icon" />
          <span className="nav-label">{label}</span>
        </button>
      ))}
    </>
  );
}

function AccountButton() {
  const { user } = db.useAuth();
  const openLogin = useSetAtom(loginModalOpenAtom);
  if (user) {
    const email = user.email ?? "";
    const name = email.split("@")[0] || "Reader";
    return (
      <button type="button" className="rail-item rail-item--account" title="Sign out" onClick={() => db.auth.signOut()}>
        <LuCircleUser aria-hidden="true" className="nav-icon" />
        <span className="rail-item__account">
          <strong>{name}</strong>
          <span className="rail-item__sub">{email}</span>
        </span>
      </button>
    );
  }
  return (
    <button type="button" className="rail-item rail-item--account" onClick={() => openLogin(true)}>
      <LuCircleUser aria-hidden="true" className="nav-icon" />
      <span className="rail-item__account">
        <strong>Sign in</strong>
        <span className="rail-item__sub">Sync your library</span>
      </span>
    </button>
  );
}

function LibraryPlaceholder() {
  return (
    <div className="library-placeholder" role="status" aria-label="Loading library">
      <div className="library-placeholder__eyebrow shimmer" />
      <div className="library-placeholder__title shimmer" />
      <div className="library-placeholder__covers">
        {Array.from({ length: 5 }, (_, i) => (
          <div key={i} className="library-placeholder__cover shimmer" />
        ))}
      </div>
    </div>
  );
}

export function AppShell({ onImport, tabs = {} }: AppShellProps) {
  const [selected, select] = useAtom(selectedTabAtom);
  const requestSearchFocus = useSetAtom(librarySearchFocusRequestAtom);
  const loading = useAtomValue(libraryLoadingAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const readAloud = useReadAloudSession();
  const label = TABS.find((t) => t.id === selected)?.label ?? "Home";

  let content: ReactNode;
  if (loading && (selected === "home" || selected === "library")) content = <LibraryPlaceholder />;
  else if (tabs[selected]) content = tabs[selected];
  else if (selected === "store") content = <Store />;
  else if (selected === "settings") content = <Settings />;
  else content = <h1 className="font-head shell-heading">{label}</h1>;

  return (
    <div className="app-shell">
      <aside className="navigation-rail">
        <div className="navigation-rail__brand">
          <img className="navigation-rail__logo" src="/pelio-logo.png" alt="" />
          <span>Pelio</span>
        </div>
        <button
          type="button"
          className="rail-item rail-item--search"
          onClick={() => {
            select("library");
            requestSearchFocus(true);
          }}
        >
          <LuSearch aria-hidden="true" className="nav-icon" />
          <span className="nav-label">Search</span>
        </button>
        <nav className="navigation-rail__tabs" aria-label="Main navigation">
          <TabButtons className="rail-item" selected={selected} select={select} />
        </nav>
        <div className="navigation-rail__spacer" />
        <button type="button" className="rail-item rail-item--import" onClick={onImport}>
          <LuImport aria-hidden="true" className="nav-icon" />
          <span className="nav-label">Import Book</span>
        </button>
        <AccountButton />
      </aside>
      <main className="shell-content" data-selected-tab={selected}>
        <Suspense fallback={null}>{content}</Suspense>
      </main>
      <nav className="bottom-navigation" aria-label="Main navigation">
        <TabButtons className="bottom-navigation__item" selected={selected} select={select} />
      </nav>
      {bookId !== null && readAloud.status !== "idle" && <PersistentPlayer />}
    </div>
  );
}
