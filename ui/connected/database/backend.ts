// What the interface uses of the hosted database, as one interface with two
// implementations: the real client (./realClient) and the in-memory double
// of the service that test builds select (./double).
import type { TransactionChunk } from "@instantdb/react";
import type { Step } from "./steps";

export interface AuthUser {
  id: string;
  email: string;
  refresh_token: string;
}

export interface AuthResult {
  user?: AuthUser | null;
  error?: { message: string };
}

export type Row = Record<string, unknown> & { id: string };
/** A query: entity (or link label) to its `$` options and nested link labels. */
export type Query = Record<string, any>;
export type QueryData = Record<string, Row[]>;

export interface QueryResult {
  data?: QueryData;
  error?: { message: string };
}

/** A step as callers hold it: typed by the schema, built by ./steps. */
export type TxStep = TransactionChunk<any, any>;
export type TransactStatus = "synced" | "enqueued";

export interface SignInReply {
  user: AuthUser;
  created: boolean;
}

export interface DbBackend {
  subscribeAuth(cb: (auth: AuthResult) => void): () => void;
  getAuth(): Promise<AuthUser | null>;
  /** `cb` gets undefined while loading, then every result. */
  subscribeQuery(query: Query, cb: (result: QueryResult) => void): () => void;
  queryOnce(query: Query): Promise<{ data: QueryData }>;
  transact(steps: Step[]): Promise<{ status: TransactStatus }>;
  auth: {
    sendMagicCode(params: { email: string }): Promise<unknown>;
    signInWithMagicCode(params: { email: string; code: string }): Promise<SignInReply>;
    createAuthorizationURL(params: { clientName: string; redirectURL: string }): string;
    exchangeOAuthCode(params: { code: string; codeVerifier?: string }): Promise<SignInReply>;
    signOut(): Promise<void>;
  };
  storage: {
    uploadFile(path: string, file: Blob, opts?: { contentType?: string }): Promise<{ data: { id: string } }>;
    delete(path: string): Promise<unknown>;
  };
}
