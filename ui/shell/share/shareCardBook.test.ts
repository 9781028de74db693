import { describe, expect, it } from "vitest";
import { pickShareCardBook } from "./shareCardBook";

describe("book details for sharing", () => {
  it("takes the first meaningful title and author, else Untitled and none", () => {
    expect(pickShareCardBook({ title: "Open book", author: "Unknown Author" }, { title: "Sea", author: "Ann", cover: { url: "c.jpg" } })).toEqual({
      title: "Sea",
      author: "Ann",
      coverUrl: "c.jpg",
    });
    expect(pickShareCardBook({ title: " Untitled Book ", author: "Return to reading", coverUrl: null }, null)).toEqual({
      title: "Untitled",
      author: null,
      coverUrl: null,
    });
    expect(pickShareCardBook({ title: "Mine", author: "Me", coverUrl: "blob:x" }, { title: "Other" }).title).toBe("Mine");
  });
});
