// Types of the loopback stand-in of the web service, for tests written in TypeScript.
export interface StandInRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  rawQuery: string;
  headers: Record<string, string | string[] | undefined>;
  body: Uint8Array;
  text: string;
  json: any;
}

export interface StandInReply {
  status?: number;
  json?: unknown;
  body?: string | Uint8Array;
  headers?: Record<string, string>;
  /** Writes the whole answer itself (a body in pieces, say); the rest is then ignored. */
  respond?: (res: import("node:http").ServerResponse, cors: Record<string, string>) => Promise<void>;
}

/** The database double's records as the stand-in makes them (its control, or a page's asked through the browser). */
export interface RecordSink {
  put(entity: string, attrs: Record<string, unknown>, links?: Record<string, string>): string | Promise<string>;
  users(): { id: string; email: string; refresh_token: string }[] | Promise<{ id: string; email: string; refresh_token: string }[]>;
}

export interface WebServiceStandIn {
  readonly origin: string;
  readonly port: number;
  readonly requests: StandInRequest[];
  definitions: Record<string, string>;
  route(method: string, path: string, handler: (req: StandInRequest) => StandInReply | Promise<StandInReply>): void;
  routePrefix(method: string, prefix: string, handler: (req: StandInRequest) => StandInReply | Promise<StandInReply>): void;
  refuse(path: string, message?: string): void;
  fail(path: string, status: number, body?: unknown): void;
  replyOnce(path: string, reply: StandInReply): void;
  hang(path: string): void;
  refuseConnections(): Promise<void>;
  acceptConnections(): Promise<void>;
  shareBook(roomId: string, book: { bytes: Uint8Array; bookId?: string; title?: string; author?: string; contentKey?: string }): string;
  setRecords(sink: RecordSink | null): void;
  file(path: string): { bytes: Uint8Array; type: string } | undefined;
  files(): string[];
  stop(): Promise<void>;
}

export function startWebService(options?: { port?: number; definitions?: Record<string, string> }): Promise<WebServiceStandIn>;
