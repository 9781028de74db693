// The book's public chat: every reader of a book with the same identifier.
// Messages are other people's text and are shown only as text.
// A message's badge is its sender's initial. Readers cannot see each other's
// addresses, so each message carries its sender's initial in `username`,
// and nothing more of the address, as the chat is public.
import { useAtomValue } from "jotai";
import { useState, type FormEvent } from "react";
import { isOnlineAtom, useToast } from "../../common";
import { db, type Row } from "../db";
import { isFollowableCfi, useChatBookId } from "./bookIdentity";
import "./sidePanel.css";

export const CHAT_SEND_FAILED = "Failed to send message";

interface ChatMessage extends Row {
  message?: unknown;
  timestamp?: unknown;
  bookLocation?: unknown;
  userId?: unknown;
  username?: unknown;
}

/** The first character of a text in capitals, or "?" when there is none. */
export function initialOf(text: unknown): string {
  const first = typeof text === "string" ? Array.from(text.trim())[0] : undefined;
  return first ? first.toUpperCase() : "?";
}

/** The sender's initial: what the message carries, else the reader's own for their own messages. */
function senderInitial(message: ChatMessage, me: { id: string; email?: string | null }): string {
  if (typeof message.username === "string" && message.username.trim() !== "") return initialOf(message.username);
  return message.userId === me.id ? initialOf(me.email) : "?";
}

export function Chat({ onLocationChange }: { onLocationChange: (cfi: string) => void }) {
  const { user, isLoading, error } = db.useAuth();
  const bookId = useChatBookId();
  const online = useAtomValue(isOnlineAtom);
  const { addToast } = useToast();
  const [text, setText] = useState("");
  const result = db.useQuery(user && bookId ? { bookChatMessages: { $: { where: { bookId: { $in: [bookId] } } } } } : null);
  if (isLoading || error) return null;
  if (!user) return <p className="side-app__note">Sign in to view and join new chats.</p>;
  if (bookId && result.isLoading) return <p className="side-app__note">Loading messages...</p>;
  if (result.error) return <p className="side-app__note">Error loading messages</p>;
  const messages = ((bookId && result.data?.bookChatMessages) || []) as ChatMessage[];
  const ownInitial = initialOf(user.email);

  const send = (event: FormEvent) => {
    event.preventDefault();
    const typed = text;
    if (typed.trim() === "" || !bookId) return;
    setText("");
    db.transact(
      db.tx.bookChatMessages[db.id()]
        .update({ userId: user.id, message: typed, timestamp: new Date().toDateString(), bookId, ...(ownInitial !== "?" ? { username: ownInitial } : {}) })
        .link({ author: user.id }),
    ).catch((failure) => {
      console.error("Failed to send chat message:", failure);
      // The message is not lost: it goes back into the box unless something new was typed.
      setText((now) => (now === "" ? typed : now));
      addToast(CHAT_SEND_FAILED, "error");
    });
  };

  return (
    <section className="side-app side-app--chat" aria-label="Chat">
      <h2 className="side-app__heading">Chat</h2>
      <p className="side-app__sub">
        <span aria-hidden="true">💬</span> Chat with readers <span className="side-app__muted">(public)</span>
      </p>
      <ul className="chat-messages">
        {messages.map((m) => {
          const location = isFollowableCfi(m.bookLocation) ? m.bookLocation : null;
          return (
            <li key={m.id} className={`chat-message${location ? " is-linked" : ""}`} onClick={location ? () => onLocationChange(location) : undefined}>
              <span className="chat-message__badge" aria-hidden="true">
                {senderInitial(m, user)}
              </span>
              <div className="chat-message__body">
                <span className="chat-message__time">{String(m.timestamp ?? "")}</span>
                <p className="chat-message__text">{String(m.message ?? "")}</p>
              </div>
            </li>
          );
        })}
      </ul>
      <form className="chat-input" onSubmit={send}>
        <input value={text} placeholder="Message readers..." onChange={(e) => setText(e.target.value)} aria-label="Message" />
        <button type="submit" className="btn btn-primary btn-sm" disabled={!online}>
          Send
        </button>
      </form>
    </section>
  );
}
