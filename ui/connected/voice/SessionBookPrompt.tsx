// After a call, the reader offers to keep a book that was shared in it.
import { useAtomValue } from "jotai";
import { useEffect, useState } from "react";
import { LuBookOpen, LuDownload, LuX } from "react-icons/lu";
import { Button } from "../../common";
import { showSessionBookPromptAtom } from "./atoms";
import { usePromoteSessionBook } from "./promote";
import "./voice.css";

export function SessionBookPrompt() {
  const open = useAtomValue(showSessionBookPromptAtom);
  const { pending, promoteToLibrary, dismiss } = usePromoteSessionBook();
  const [state, setState] = useState<{ busy: boolean; added: { title: string } | null; error: boolean }>({ busy: false, added: null, error: false });
  useEffect(() => {
    if (!state.added) return;
    const timer = setTimeout(() => setState({ busy: false, added: null, error: false }), 1_500);
    return () => clearTimeout(timer);
  }, [state.added]);
  if (state.added) {
    return (
      <div className="voice-modal" role="presentation">
        <div className="voice-modal__backdrop" aria-hidden="true" />
        <div className="voice-modal__card" role="dialog" aria-label="Added to Library">
          <h2>Added to Library</h2>
          <p>{`"${state.added.title}" has been added to your library.`}</p>
        </div>
      </div>
    );
  }
  if (!open || !pending) return null;
  const { title, author } = pending.metadata;
  const add = async () => {
    setState({ busy: true, added: null, error: false });
    const ok = await promoteToLibrary();
    setState({ busy: false, added: ok ? { title } : null, error: !ok });
  };
  return (
    <div className="voice-modal" role="presentation">
      <div className="voice-modal__backdrop" onClick={dismiss} aria-hidden="true" />
      <div className="voice-modal__card" role="dialog" aria-label="Keep This Book?">
        <div className="voice-modal__head">
          <h2>Keep This Book?</h2>
          <button type="button" className="voice-icon-button" aria-label="Close" onClick={dismiss}>
            <LuX aria-hidden="true" />
          </button>
        </div>
        <div className="voice-keep__book">
          <span className="voice-keep__tile" aria-hidden="true">
            <LuBookOpen />
          </span>
          <div>
            <strong>{title}</strong>
            {author && <p>by {author}</p>}
          </div>
        </div>
        <p className="voice-panel__text">This book was shared during the voice session.</p>
        <p>Would you like to add this book to your library so you can continue reading it later?</p>
        {state.error && <p className="voice-error">Failed to add book to library</p>}
        <div className="voice-modal__actions">
          <Button variant="secondary" size="md" onClick={dismiss}>
            No Thanks
          </Button>
          <Button variant="primary" size="md" disabled={state.busy} onClick={() => void add()}>
            <LuDownload aria-hidden="true" /> {state.busy ? "Adding..." : "Add to Library"}
          </Button>
        </div>
      </div>
    </div>
  );
}
