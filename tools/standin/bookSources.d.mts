// Types of the stand-in's book sources, for tests written in TypeScript.
import type { WebServiceStandIn } from "./webService.mjs";

export type ValidationCase = [message: string, value: unknown];

export interface FixtureBook {
  id: string;
  title: string;
  authors?: string[];
  released?: string;
  language?: string;
  published?: string;
  tags?: string[];
  description?: string;
  size?: number;
  wrongDigest?: boolean;
}

export interface FixtureSource {
  folder: string;
  manifestPath: string;
  manifestQuery?: string;
  manifest: Record<string, unknown>;
  catalogs: Record<string, FixtureBook[]>;
}

export type SourceName = "standard-ebooks" | "pelio-authors" | "tales" | "poetry";

export interface BookSourcesFixture {
  sources: Record<SourceName, FixtureSource>;
  books: Map<string, FixtureBook>;
  epub(id: string): Uint8Array;
  sha256(bytes: Uint8Array): string;
  manifestUrl(name: SourceName): string;
  holdFile(id: string): { halfway: Promise<void>; release: () => void };
  files(): string[];
}

export function addBookSources(service: WebServiceStandIn, options?: { authorsBooks?: boolean }): BookSourcesFixture;
export function fixtureEpub(book: FixtureBook): Uint8Array;
export function catalogPage(books: FixtureBook[], args: Record<string, string>, origin: string): unknown;
export function manifestCases(): ValidationCase[];
export function catalogCases(): ValidationCase[];
export function downloadCases(): ValidationCase[];
