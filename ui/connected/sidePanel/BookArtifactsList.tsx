// The artifacts of the open cloud book: made elsewhere from selections, shown
// here as text (code is never run), with a flash at their place in the book.
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useState } from "react";
import { LuCode, LuEllipsis, LuChevronDown, LuFileText, LuImage, LuTrash2 } from "react-icons/lu";
import { useToast } from "../../common";
import { db, type Row } from "../db";
import { asBookView, useVoiceHost } from "../voice/host";
import { createFlasher } from "./artifactFlash";
import { isFollowableCfi, useCloudBookId } from "./bookIdentity";
import "./sidePanel.css";

interface Artifact extends Row {
  type?: unknown;
  selection?: unknown;
  content?: unknown;
  cfi?: unknown;
}

/** Only an https or inline image address is shown as a picture. */
function imageSource(content: string): string | null {
  return /^https:\/\//i.test(content) || /^data:image\/(png|jpe?g|gif|webp);/i.test(content) ? content : null;
}

function TypeIcon({ type }: { type: string }) {
  if (type === "image") return <LuImage aria-hidden="true" />;
  if (type === "code") return <LuCode aria-hidden="true" />;
  return <LuFileText aria-hidden="true" />;
}

function ArtifactContent({ type, content }: { type: string; content: string }) {
  if (type === "code")
    return (
      <pre className="artifact__code">
        <code>{content}</code>
      </pre>
    );
  if (type === "image") {
    const src = imageSource(content);
    if (src) return <img className="artifact__image" src={src} alt="Artifact" referrerPolicy="no-referrer" />;
  }
  return <p className="artifact__text">{content}</p>;
}

export function BookArtifactsList({ onLocationChange }: { onLocationChange: (cfi: string) => void }) {
  const { user } = db.useAuth();
  const host = useVoiceHost();
  const view = asBookView(useAtomValue(host.viewAtom));
  const bookId = useCloudBookId();
  const { addToast } = useToast();
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const flasher = useMemo(createFlasher, []);
  useEffect(() => () => flasher.dispose(), [flasher]);
  const result = db.useQuery(user && bookId ? { books: { $: { where: { id: bookId } }, artifacts: { $: { order: { serverCreatedAt: "desc" } } } } } : null);
  if (!user) return <p className="side-app__note">Sign in to view and create artifacts for your books.</p>;
  if (bookId && result.isLoading) return <p className="side-app__note">Loading artifacts...</p>;
  if (result.error) return <p className="side-app__note">{result.error.message}</p>;
  const artifacts = ((bookId && (result.data?.books?.[0] as { artifacts?: Artifact[] } | undefined)?.artifacts) || []) as Artifact[];

  const toggle = (id: string) =>
    setCollapsed((set) => {
      const next = new Set(set);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const remove = (id: string) =>
    db.transact(db.tx.bookArtifacts[id].delete()).catch((error) => {
      console.error("Failed to delete artifact:", error);
      addToast("Failed to delete artifact", "error");
    });
  const goTo = (cfi: string) => {
    if (view) flasher.flash(view, cfi, onLocationChange);
  };

  return (
    <section className="side-app side-app--artifacts" aria-label="Artifacts">
      <h2 className="side-app__heading">Artifacts</h2>
      {artifacts.length === 0 ? (
        <p className="side-app__note">No artifacts created yet. Highlight some text and right click.</p>
      ) : (
        <ul className="artifacts">
          {artifacts.map((a) => {
            const type = String(a.type ?? "");
            const open = !collapsed.has(a.id);
            const cfi = isFollowableCfi(a.cfi) ? a.cfi : null;
            return (
              <li key={a.id} className="artifact">
                <div className="artifact__head" onClick={() => toggle(a.id)}>
                  <TypeIcon type={type} />
                  <span className="artifact__selection">{String(a.selection ?? "")}</span>
                  <button
                    type="button"
                    className="artifact__delete"
                    title="Delete Artifact"
                    aria-label="Delete Artifact"
                    onClick={(e) => {
                      e.stopPropagation();
                      void remove(a.id);
                    }}
                  >
                    <LuTrash2 aria-hidden="true" />
                  </button>
                  {open ? <LuChevronDown aria-hidden="true" /> : <LuEllipsis aria-hidden="true" />}
                </div>
                {open && (
                  <div className={`artifact__body${cfi ? " is-linked" : ""}`} onClick={cfi ? () => goTo(cfi) : undefined}>
                    <ArtifactContent type={type} content={String(a.content ?? "")} />
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
