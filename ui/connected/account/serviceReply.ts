// The hosted service's reply inside a refused sign-in call. A refusal
// carries `body` ({ type, message }); a request that never reached the
// service has none, and only then is the error worth an error report.

export interface ServiceReply {
  type: string;
  message: string;
}

export function serviceReplyOf(error: unknown): ServiceReply | null {
  const body = (error as { body?: unknown } | null)?.body;
  if (!body || typeof body !== "object") return null;
  const { type, message } = body as { type?: unknown; message?: unknown };
  return { type: typeof type === "string" ? type : "", message: typeof message === "string" ? message : "" };
}
