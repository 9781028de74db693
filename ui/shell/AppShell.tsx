// The tab shell's frame: the rail (bottom bar on narrow windows) and the
// selected tab. The tabs' own screens come from their subsystems.
import { useAtom } from "jotai";
import type { ReactNode } from "react";
import { Store } from "../connected";
import type { BookMetadata } from "./readAloudSession";
import { selectedTabAtom, type Tab } from "./userSettings";

export interface AppShellProps {
  onOpenBook: (bytes: ArrayBuffer | Uint8Array, bookId: string, location?: string | number, metadata?: BookMetadata) => Promise<void>;
  onImport: () => void;
  tabs?: Partial<Record<Tab, ReactNode>>;
}

const TABS: { id: Tab; label: string }[] = [
  { id: "home", label: "Home" },
  { id: "library", label: "Library" },
  { id: "store", label: "Store" },
  { id: "settings", label: "Settings" },
];

function TabButtons({ className, selected, select }: { className: string; selected: Tab; select: (t: Tab) => void }) {
  return (
    <>
      {TABS.map((t) => (
        <button key={t.id} type="button" className={className} data-tab={t.id} aria-current={selected === t.id ? "page" : undefined} onClick={() => select(t.id)}>
          {t.label}
        </button>
      ))}
    </>
  );
}

export function AppShell({ tabs = {} }: AppShellProps) {
  const [selected, select] = useAtom(selectedTabAtom);
  const label = TABS.find((t) => t.id === selected)?.label ?? "Home";
  const content = tabs[selected] ?? (selected === "store" ? <Store /> : <h1 className="font-head">{label}</h1>);
  return (
    <div className="app-shell">
      <nav className="navigation-rail" aria-label="Main">
        <div className="navigation-rail__brand">Pelio</div>
        <TabButtons className="rail-item" selected={selected} select={select} />
      </nav>
      <main className="shell-content" data-selected-tab={selected}>
        {content}
      </main>
      <nav className="bottom-navigation" aria-label="Tabs">
        <TabButtons className="bottom-navigation__item" selected={selected} select={select} />
      </nav>
    </div>
  );
}
