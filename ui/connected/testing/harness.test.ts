// The pieces later tests build on, working together: the page's `db` over its
// double, the stand-in web service keeping the files, and the shell doubles.
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { startWebService, type WebServiceStandIn } from "../../../tools/standin/webService.mjs";

const shell = await vi.hoisted(async () => (await import("./shellDoubles")).createShellDoubles());
vi.mock("../../platform/core", async (real) => ({ ...(await real<object>()), invoke: shell.invoke, invokePlugin: shell.invokePlugin }));
vi.mock("../../common/toast", async (real) => ({ ...(await real<object>()), showToast: shell.showToast, useToast: shell.useToast }));
vi.mock("../../common/loadingActivities", async (real) => ({ ...(await real<object>()), activityActions: shell.activityActions }));

const { uploadToCloud } = await import("../cloud/uploadToCloud");
const { db } = await import("../db");
const { pageDouble } = await import("./database/pageDouble");

let service: WebServiceStandIn;
beforeAll(async () => {
  service = await startWebService();
  pageDouble().control.setFileHost(service.origin);
});
afterAll(async () => {
  await service.stop();
});

it("uploads a book: files under the user's id on the stand-in, a linked record, a toast", async () => {
  const { control } = pageDouble();
  const user = await control.signIn("reader@example.com");
  shell.handle("calculate_file_hash", ({ data }) => `hash-of-${data.length}`);
  const activity = shell.activityActions().startActivity({ title: "Importing book", detail: "" });
  const bookId = db.id();

  const ok = await uploadToCloud({
    user,
    bookId,
    uniqueFilename: "2026-01-02-10-00-00_book.epub",
    data: new Uint8Array([80, 75, 3, 4, 9]),
    metadata: { title: "The Lamp", author: "Ann" },
    contentKey: "urn:isbn:1",
    cover: new Blob([new Uint8Array([255, 216])], { type: "image/jpeg" }),
    originalFilename: "book.epub",
    activityId: activity,
  });

  expect(ok).toBe(true);
  const folder = `${user.id}/books/${bookId}/`;
  expect(service.files().sort()).toEqual([`${folder}2026-01-02-10-00-00_book.epub`, `${folder}cover.jpg`]);
  const { data } = await db.queryOnce({ books: { $: { where: { id: bookId } }, cover: {} } });
  expect(data.books[0]).toMatchObject({ userId: user.id, title: "The Lamp", key: "urn:isbn:1", fileHash: "hash-of-5", cover: { path: `${folder}cover.jpg` } });
  const cover = await fetch((data.books[0].cover as { url: string }).url);
  expect(new Uint8Array(await cover.arrayBuffer())).toEqual(new Uint8Array([255, 216]));
  expect(shell.toasts.map((t) => t.message)).toEqual(["Book synced to cloud: The Lamp"]);
  expect(shell.activities.get(activity)?.detail).toBe("Syncing to cloud");
});
