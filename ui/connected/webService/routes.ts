// The maker's web service as the interface calls it: the six routes, what
// each takes and the reply fields read. Only its type is used (by the typed
// route client in ../api); the page never runs this code.
import { Elysia, t } from "elysia";

const token = t.Object({ token: t.String() });
// Replies are JSON objects with `ok` and, on refusal, an optional `message`.
const reply = <F extends Parameters<typeof t.Object>[0]>(fields: F) => t.Object({ ok: t.Boolean(), message: t.Optional(t.String()), ...fields });
const never = (): never => {
  throw new Error("a description of the service, not an implementation");
};

export function webServiceRoutes() {
  return new Elysia()
    .post("/invite", never, { body: t.Object({ email: t.String() }), headers: token, response: reply({}) })
    .post("/define", never, { body: t.Object({ word: t.String() }), headers: token, response: t.Object({ definition: t.String() }) })
    .post("/voice/create-room", never, { body: t.Object({}), headers: token, response: reply({ roomId: t.Optional(t.String()) }) })
    .post("/voice/token", never, {
      body: t.Object({ roomId: t.String() }),
      headers: token,
      response: reply({ token: t.Optional(t.String()), livekitUrl: t.Optional(t.String()) }),
    })
    .post("/voice/invite", never, { body: t.Object({ roomId: t.String(), email: t.String() }), headers: token, response: reply({}) })
    .get("/voice/book-url", never, {
      query: t.Object({ roomId: t.String() }),
      headers: token,
      response: reply({
        downloadUrl: t.Optional(t.String()),
        bookId: t.Optional(t.String()),
        title: t.Optional(t.String()),
        author: t.Optional(t.String()),
        contentKey: t.Optional(t.String()),
      }),
    });
}

export type WebServiceApp = ReturnType<typeof webServiceRoutes>;
