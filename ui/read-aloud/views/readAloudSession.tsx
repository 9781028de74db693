// What the root view needs of the read-aloud session: its status, a stop
// with a reason, and the book session it reads from. The read-aloud driver
// provides the real one through TtsSessionProvider; until then it is idle.
import { createContext, useContext, type ReactNode } from "react";

export interface BookSession {
  metadata: BookMetadata | null;
  hasOpenBook: boolean;
  showReader: () => void;
}

export interface ReadAloudSession {
  status: string;
  stop(reason: "book_closed" | "account_changed"): Promise<void>;
  setBookSession(session: BookSession): void;
  getListeningTotals(): Promise<unknown>;
}

export interface BookMetadata {
  contentKey?: string;
  title?: string;
  author?: string;
  coverUrl?: string | null;
  starterBook?: boolean;
}

const idleSession: ReadAloudSession = {
  status: "idle",
  stop: async () => {},
  setBookSession: () => {},
  getListeningTotals: async () => ({}),
};

const Ctx = createContext<ReadAloudSession>(idleSession);

export function TtsSessionProvider({ children, session = idleSession }: { children: ReactNode; session?: ReadAloudSession }) {
  return <Ctx.Provider value={session}>{children}</Ctx.Provider>;
}

export function useReadAloudSession(): ReadAloudSession {
  return useContext(Ctx);
}
