// The reader's sidebars: book details and account on the left, the side-panel
// apps on the right; resizable by a drag handle on wide windows, sliding
// overlays on narrow ones.
import { useAtom, useAtomValue, useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { BookArtifactsList, Chat, Feedback, VoiceChatPanel, db, isInVoiceCallAtom, loginModalOpenAtom } from "../connected";
import { loadStore } from "../platform";
import { Button } from "../common";
import { foliateViewAtom } from "../reader";
import { useIsMobile } from "./rootEffects";
import {
  DEFAULT_SIDEBAR_WIDTH,
  MAX_SIDEBAR_WIDTH,
  MIN_SIDEBAR_WIDTH,
  SidebarApp,
  rightSideBarWidthAtom,
  sidebarResizeCountAtom,
} from "../common";

export const SETTINGS_FILE = "settings.json";
export const SIDEBAR_WIDTH_KEY = "sidebarWidth";

export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return MIN_SIDEBAR_WIDTH;
  return Math.round(Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, width)));
}

/**
 * A drag on a handle resizes `panelRef` straight through its style; the width
 * is committed once, when the drag ends after at least one move.
 */
export function useSidebarResize(side: "left" | "right", panelRef: RefObject<HTMLElement | null>, commit: (width: number) => void) {
  const setCount = useSetAtom(sidebarResizeCountAtom);
  const commitRef = useRef(commit);
  commitRef.current = commit;
  const endRef = useRef<(() => void) | null>(null);
  const [dragging, setDragging] = useState(false);

  useEffect(() => () => endRef.current?.(), []);

  const onPointerDown = useCallback(
    (event: React.PointerEvent<HTMLElement>) => {
      if (event.button !== 0 || !panelRef.current || endRef.current) return;
      event.preventDefault();
      event.stopPropagation();
      const handle = event.currentTarget;
      const pointerId = event.pointerId;
      try {
        handle.setPointerCapture(pointerId);
      } catch {
        // capture is a nicety; document listeners still see the drag
      }
      setCount((n) => n + 1);
      setDragging(true);
      const body = document.body.style;
      const saved = { userSelect: body.userSelect, cursor: body.cursor };
      body.userSelect = "none";
      body.cursor = "col-resize";
      let last: number | null = null;
      const onMove = (e: PointerEvent) => {
        if (e.pointerId !== pointerId || !panelRef.current) return;
        last = clampSidebarWidth(side === "left" ? e.clientX : window.innerWidth - e.clientX);
        panelRef.current.style.width = `${last}px`;
      };
      const onEnd = (e: Event) => {
        if ((e as PointerEvent).pointerId !== pointerId) return;
        end();
      };
      const end = () => {
        document.removeEventListener("pointermove", onMove);
        document.removeEventListener("pointerup", onEnd);
        document.removeEventListener("pointercancel", onEnd);
        document.removeEventListener("lostpointercapture", onEnd);
        body.userSelect = saved.userSelect;
        body.cursor = saved.cursor;
        endRef.current = null;
        if (last !== null) commitRef.current(last);
        setCount((n) => n - 1);
        setDragging(false);
      };
      endRef.current = end;
      document.addEventListener("pointermove", onMove);
      document.addEventListener("pointerup", onEnd);
      document.addEventListener("pointercancel", onEnd);
      document.addEventListener("lostpointercapture", onEnd);
    },
    [panelRef, setCount, side],
  );
  return { onPointerDown, dragging };
}

function ResizeHandle({ side, onPointerDown }: { side: "left" | "right"; onPointerDown: (e: React.PointerEvent<HTMLElement>) => void }) {
  return <div className={`sidebar-resize-handle sidebar-resize-handle--${side}`} role="separator" aria-orientation="vertical" aria-label="Resize sidebar" onPointerDown={onPointerDown} />;
}

function viewTitle(view: unknown): string | null {
  const title = (view as { book?: { metadata?: { title?: unknown } } } | null)?.book?.metadata?.title;
  return typeof title === "string" ? title : null;
}

function AccountFooter() {
  const { user } = db.useAuth();
  const openLogin = useSetAtom(loginModalOpenAtom);
  if (user) {
    return (
      <div className="sidebar-account">
        <span className="sidebar-account__label">Signed in as</span>
        <span className="sidebar-account__email">{user.email}</span>
        <Button variant="ghost" size="sm" onClick={() => db.auth.signOut()}>
          Logout
        </Button>
      </div>
    );
  }
  return (
    <div className="sidebar-account">
      <Button variant="primary" size="md" onClick={() => openLogin(true)}>
        Sign In
      </Button>
    </div>
  );
}

export function LeftSidebar({ visible }: { visible: boolean }) {
  const narrow = useIsMobile();
  const view = useAtomValue(foliateViewAtom);
  const [width, setWidth] = useState(DEFAULT_SIDEBAR_WIDTH);
  const panelRef = useRef<HTMLElement | null>(null);
  const dragStarted = useRef(false);
  const commit = useCallback((w: number) => {
    setWidth(w);
    loadStore(SETTINGS_FILE)
      .then(async (store) => {
        await store.set(SIDEBAR_WIDTH_KEY, w);
        await store.save();
      })
      .catch((error) => console.error("Failed to save sidebar width:", error));
  }, []);
  const { onPointerDown, dragging } = useSidebarResize("left", panelRef, commit);
  if (dragging) dragStarted.current = true;

  useEffect(() => {
    let alive = true;
    loadStore(SETTINGS_FILE)
      .then((store) => store.get<number>(SIDEBAR_WIDTH_KEY))
      .then(
        (stored) => {
          if (alive && !dragStarted.current && typeof stored === "number" && stored !== 0 && Number.isFinite(stored)) setWidth(stored);
        },
        (error) => console.error("Failed to get sidebar width:", error),
      );
    return () => {
      alive = false;
    };
  }, []);

  if (!visible) return null;
  const title = viewTitle(view);
  return (
    <aside ref={panelRef} className="sidebar sidebar--left" aria-label="Book details" style={narrow ? undefined : { width }} data-dragging={dragging || undefined}>
      <div className="sidebar__body">
        <p className="sidebar__eyebrow">Book details</p>
        {title && <h2 className="sidebar__title">{title}</h2>}
      </div>
      <footer className="sidebar__footer">
        <AccountFooter />
      </footer>
      {!narrow && <ResizeHandle side="left" onPointerDown={onPointerDown} />}
    </aside>
  );
}

const APPS: { id: SidebarApp; label: string }[] = [
  { id: SidebarApp.Chat, label: "Chat" },
  { id: SidebarApp.Artifacts, label: "Artifacts" },
  { id: SidebarApp.VoiceChat, label: "Voice Chat" },
];

export interface RightSidebarProps {
  visible: boolean;
  currentApp: string;
  onAppChange: (app: string) => void;
  hasOpenBook: boolean;
  onLocationChange: (cfi: string) => void;
}

export function RightSidebar({ visible, currentApp, onAppChange, onLocationChange }: RightSidebarProps) {
  const narrow = useIsMobile();
  const inCall = useAtomValue(isInVoiceCallAtom);
  const [width, setWidth] = useAtom(rightSideBarWidthAtom);
  const panelRef = useRef<HTMLElement | null>(null);
  const { onPointerDown, dragging } = useSidebarResize("right", panelRef, setWidth);
  if (!visible) return null;
  let content: ReactNode = null;
  if (currentApp === SidebarApp.Chat) content = <Chat onLocationChange={onLocationChange} />;
  else if (currentApp === SidebarApp.Artifacts) content = <BookArtifactsList onLocationChange={onLocationChange} />;
  else if (currentApp === SidebarApp.VoiceChat) content = <VoiceChatPanel />;
  return (
    <aside
      ref={panelRef}
      className={`sidebar sidebar--right${narrow ? " sidebar--overlaid" : ""}`}
      aria-label="Side panel"
      style={narrow ? undefined : { width }}
      data-dragging={dragging || undefined}
    >
      <div className="sidebar__apps">{content}</div>
      {currentApp === SidebarApp.Feedback && <Feedback />}
      <nav className="sidebar__appbar" aria-label="Side panel apps">
        {APPS.map((app) => {
          const active = currentApp === app.id;
          const call = app.id === SidebarApp.VoiceChat && inCall;
          return (
            <button
              key={app.id}
              type="button"
              className={`sidebar__app${active ? " is-active" : ""}${call ? " is-in-call" : ""}`}
              aria-pressed={active}
              onClick={() => onAppChange(app.id)}
            >
              {app.label}
              {call && !active && <span className="sidebar__pulse" aria-hidden="true" />}
            </button>
          );
        })}
        <button
          type="button"
          className={`sidebar__app sidebar__app--feedback${currentApp === SidebarApp.Feedback ? " is-active" : ""}`}
          aria-pressed={currentApp === SidebarApp.Feedback}
          onClick={() => onAppChange(SidebarApp.Feedback)}
        >
          Feedback
        </button>
      </nav>
      {!narrow && <ResizeHandle side="right" onPointerDown={onPointerDown} />}
    </aside>
  );
}

export function SidebarOverlay({ onClose, side, children }: { onClose: () => void; side: "left" | "right"; children: ReactNode }) {
  return (
    <div className={`sidebar-overlay sidebar-overlay--${side}`}>
      <div className="sidebar-overlay__backdrop" onClick={onClose} aria-hidden="true" />
      <div className="sidebar-overlay__sheet" onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
