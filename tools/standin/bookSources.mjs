// Book sources on the loopback stand-in: the two built-in manifests at their
// fixed paths, two more sources ("Tales Press", and "Poetry House" whose
// manifest address carries a query), catalog pages with paging, search and
// sort, download replies and the EPUB files they point at (built here, valid
// for epubcheck), plus one malformed document for each validation message.
//
//   const service = await startWebService();
//   const sources = addBookSources(service);
//   sources.manifestUrl("tales")                 // "http://127.0.0.1:<port>/sources/tales/manifest.json"
//   const held = sources.holdFile("the-long-voyage");  // the file stops after its first half
//   await held.halfway; held.release();
//   sources.files()                              // ids of the EPUB files requested so far, in order
import { createHash } from 'node:crypto'
import { buildEpub, solidPng } from '../fixtures/epub.mjs'

const MiB = 1024 * 1024

const SUBJECTS = ['Lamp', 'River', 'Garden', 'Harbour', 'Orchard', 'Lantern', 'Meadow', 'Tower', 'Voyage', 'Winter']
const TIMES = ['of Morning', 'in Spring', 'at Dusk']
const AUTHORS = ['Ada Fixture', 'Ben Example', 'Cora Sample', 'Dev Tester', 'Eli Placeholder', 'Fay Mock']

const slug = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')

/** Thirty books of the Standard Ebooks catalog, newest first by `released`. */
function standardEbooks() {
  const books = []
  for (const time of TIMES) {
    for (const subject of SUBJECTS) {
      const i = books.length
      const title = `The ${subject} ${time}`
      books.push({
        id: slug(title),
        title,
        authors: [AUTHORS[i % AUTHORS.length]],
        released: new Date(Date.UTC(2025, 0, 1 + (30 - i) * 7)).toISOString().slice(0, 10),
        language: 'en',
        published: String(1850 + i),
        tags: ['Fiction', `Shelf ${i % 4}`],
        description: `A short fixture book about a ${subject.toLowerCase()} ${time}.`,
        ease: (i * 37) % 100,
        length: 1000 + ((i * 53) % 400) * 10,
        popularity: (i * 71) % 100,
      })
    }
  }
  books.push({
    id: 'the-long-voyage',
    title: 'The Long Voyage',
    authors: ['Ada Fixture'],
    released: '2026-01-15',
    language: 'en',
    published: '1901',
    tags: ['Fiction', 'Sea'],
    description: 'A book of two mebibytes, for watching a download.',
    ease: 50,
    length: 99999,
    popularity: 99,
    size: 2 * MiB,
  })
  books.push({
    id: 'the-broken-seal',
    title: 'The Broken Seal',
    authors: ['Ben Example'],
    released: '2026-01-14',
    language: 'en',
    published: '1902',
    description: 'Its store announces a digest that the file does not have.',
    ease: 40,
    length: 900,
    popularity: 98,
    wrongDigest: true,
  })
  return books
}

const SORTS = {
  newest: (a, b) => b.released.localeCompare(a.released),
  relevance: (a, b) => a.title.localeCompare(b.title),
  'author-alpha': (a, b) => a.authors[0].localeCompare(b.authors[0]) || a.title.localeCompare(b.title),
  'reading-ease': (a, b) => b.ease - a.ease,
  length: (a, b) => a.length - b.length,
  popularity: (a, b) => b.popularity - a.popularity,
  title: (a, b) => a.title.localeCompare(b.title),
}

const seSortExtra = {
  name: 'sort',
  label: 'Sort',
  options: [
    { value: 'newest', label: 'Release date' },
    { value: 'relevance', label: 'Relevance' },
    { value: 'author-alpha', label: 'Author' },
    { value: 'reading-ease', label: 'Reading ease' },
    { value: 'length', label: 'Length' },
    { value: 'popularity', label: 'Popularity' },
  ],
}
const pagingExtras = [
  { name: 'search', label: 'Search' },
  { name: 'skip', label: 'Skip' },
  { name: 'limit', label: 'Limit' },
]

function manifest(id, name, description, catalogs, extra = {}) {
  return { schemaVersion: 1, id, version: '1.0.0', name, description, resources: ['catalog', 'book', 'download'], types: ['book'], catalogs, ...extra }
}

/** The sources, each at its folder: { folder, manifestPath, manifest, catalogs: { id: books } }. */
function sourceTable() {
  return {
    'standard-ebooks': {
      folder: '/extensions/standard-ebooks/',
      manifestPath: '/extensions/standard-ebooks/manifest.json',
      manifest: manifest('standard-ebooks', 'Standard Ebooks', 'A test store extension backed by standardebooks.org.', [
        { id: 'standard-ebooks', type: 'book', name: 'Standard Ebooks', description: 'Free public-domain ebooks from Standard Ebooks.', extra: [...pagingExtras, seSortExtra] },
      ]),
      catalogs: { 'standard-ebooks': standardEbooks() },
    },
    'pelio-authors': {
      folder: '/extensions/pelio-authors/',
      manifestPath: '/extensions/pelio-authors/manifest.json',
      manifest: manifest('pelio-authors', 'Pelio', 'Books shared directly by their authors.', [
        { id: 'from-the-authors', type: 'book', name: 'From the authors', description: 'Books shared directly by their authors.', extra: pagingExtras },
      ]),
      catalogs: {
        'from-the-authors': [
          { id: 'first-light', title: 'First Light', authors: ['Gil Author'], released: '2025-06-01', language: 'en' },
          { id: 'quiet-rooms', title: 'Quiet Rooms', authors: ['Hana Author'], released: '2025-05-01', language: 'en' },
        ],
      },
    },
    tales: {
      folder: '/sources/tales/',
      manifestPath: '/sources/tales/manifest.json',
      manifest: manifest('tales-press', 'Tales Press', 'Short tales for a quiet evening.', [
        { id: 'short-tales', type: 'book', name: 'Short Tales', extra: [{ name: 'sort', options: ['title', 'newest'] }, ...pagingExtras] },
      ], { logo: 'https://example.invalid/logo.png', unknownMember: 'dropped' }),
      catalogs: {
        'short-tales': [
          { id: 'a-kettle-song', title: 'A Kettle Song', authors: ['Ivo Teller'], released: '2024-03-01', language: 'en' },
          { id: 'the-paper-boat', title: 'The Paper Boat', authors: ['Jun Teller'], released: '2024-04-01', language: 'en' },
          { id: 'under-the-stairs', title: 'Under the Stairs', authors: ['Ivo Teller'], released: '2024-02-01', language: 'en' },
        ],
      },
    },
    poetry: {
      folder: '/sources/poetry/',
      manifestPath: '/sources/poetry/feed.json',
      manifestQuery: '?edition=2',
      manifest: manifest('poetry-house', 'Poetry House', 'Poems, one small book at a time.', [{ id: 'poems', type: 'book', name: 'Poems', extra: pagingExtras }]),
      catalogs: {
        poems: [
          { id: 'salt-and-fern', title: 'Salt and Fern', authors: ['Kai Poet'], released: '2023-01-01', language: 'en' },
          { id: 'night-trains', title: 'Night Trains', authors: ['Lu Poet'], released: '2023-02-01', language: 'en' },
        ],
      },
    },
  }
}

/** A valid EPUB of `book`, padded to exactly `book.size` bytes when it has one. */
export function fixtureEpub(book) {
  const make = (padding) =>
    buildEpub({
      identifiers: [`urn:pelio-fixture:${book.id}`],
      title: book.title,
      authors: book.authors ?? [],
      language: book.language ?? 'en',
      chapters: [
        { id: 'ch1', title: book.title, body: `      <h1>${book.title}</h1>\n      <p>${book.description ?? 'A fixture book of the Store.'}</p>` },
        ...(padding > 0 ? [{ id: 'ch2', title: 'More', body: `      <p>${'Waves on the shore. '.repeat(Math.ceil(padding / 20)).slice(0, padding)}</p>` }] : []),
      ],
    })
  if (!book.size) return make(0)
  // A stored zip grows one byte per byte of text, so two tries land exactly.
  let padding = book.size
  for (let i = 0; i < 3; i++) {
    const bytes = make(padding)
    if (bytes.length === book.size) return bytes
    padding += book.size - bytes.length
  }
  throw new Error(`could not build ${book.id} at ${book.size} bytes`)
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

/** Reads "skip=0&limit=24&sort=newest.json" into its arguments. */
function catalogArgs(segment) {
  const text = decodeURIComponent(segment.replace(/\.json$/, ''))
  const args = {}
  for (const pair of text.split('&')) {
    const at = pair.indexOf('=')
    if (at > 0) args[pair.slice(0, at)] = pair.slice(at + 1)
  }
  return args
}

/** A catalog page: filtered by `search`, ordered by `sort`, cut at skip and limit. */
export function catalogPage(books, args, origin) {
  const search = (args.search ?? '').trim().toLowerCase()
  let list = books.filter((b) => !search || b.title.toLowerCase().includes(search) || (b.authors ?? []).some((a) => a.toLowerCase().includes(search)))
  list = [...list].sort(SORTS[args.sort] ?? SORTS.newest)
  const skip = Number(args.skip ?? 0)
  const limit = Number(args.limit ?? 24)
  const page = list.slice(skip, skip + limit)
  const hasMore = skip + limit < list.length
  return {
    books: page.map((b) => ({
      id: b.id,
      title: b.title,
      authors: b.authors,
      coverUrl: `${origin}/covers/${b.id}.png`,
      description: b.description,
      published: b.published,
      language: b.language,
      tags: b.tags,
      contentKey: `urn:pelio-fixture:${b.id}`,
      downloadHint: { filename: `${b.id}.epub` },
    })),
    hasMore,
    ...(hasMore ? { nextSkip: skip + limit } : {}),
  }
}

/** One malformed manifest for each validation message, in the order they are checked. */
export function manifestCases() {
  const good = () => manifest('fixture-source', 'Fixture', 'A source.', [{ id: 'c', type: 'book', name: 'Books' }])
  const withCatalog = (catalog) => ({ ...good(), catalogs: [catalog] })
  return [
    ['Manifest must be a JSON object', ['not', 'an', 'object']],
    ['Unsupported extension schema version', { ...good(), schemaVersion: '1' }],
    ['Extension id is invalid', { ...good(), id: 'x' }],
    ['Extension version is required', { ...good(), version: ' ' }],
    ['Extension name is required', { ...good(), name: '' }],
    ['Extension description is required', { ...good(), description: undefined }],
    ['Extension resources are invalid', { ...good(), resources: ['catalog', 'download', 'stream'] }],
    ['Store extensions must expose catalog and download', { ...good(), resources: ['catalog', 'book'] }],
    ['Extension types are invalid', { ...good(), types: ['book', 'film'] }],
    ['Extension must expose at least one catalog', { ...good(), catalogs: [] }],
    ['Catalog must be an object', { ...good(), catalogs: ['books'] }],
    ['Catalog id is invalid', withCatalog({ id: '-c', type: 'book', name: 'Books' })],
    ['Only book catalogs are supported', withCatalog({ id: 'c', type: 'film', name: 'Films' })],
    ['Catalog name is required', withCatalog({ id: 'c', type: 'book', name: '  ' })],
    ['Catalog extra must be an array', withCatalog({ id: 'c', type: 'book', name: 'Books', extra: { name: 'sort' } })],
    ['Catalog extra items need a name', withCatalog({ id: 'c', type: 'book', name: 'Books', extra: [{ label: 'Sort' }] })],
    ['Catalog extra options are invalid', withCatalog({ id: 'c', type: 'book', name: 'Books', extra: [{ name: 'sort', options: [{ label: 'No value' }] }] })],
  ]
}

/** One malformed catalog page for each of its messages. */
export function catalogCases() {
  return [
    ['Catalog response must include books', { items: [] }],
    ['Book preview must be an object', { books: ['a book'] }],
    ['Book preview requires id and title', { books: [{ id: 'a', title: 'A' }, { id: 'b' }] }],
    ['authors must be an array of strings', { books: [{ id: 'a', title: 'A', authors: null }] }],
    ['tags must be an array of strings', { books: [{ id: 'a', title: 'A', authors: ['Ann'], tags: 'sea' }] }],
  ]
}

/** One malformed download reply for each of its messages. */
export function downloadCases() {
  const epub = { url: 'https://books.example/a.epub', format: 'epub', filename: 'a.epub' }
  return [
    ['Download response must include downloads', { files: [] }],
    ['Download item must be an object', { downloads: ['https://books.example/a.epub'] }],
    ['Download URL must be HTTPS', { downloads: [{ ...epub, url: 'http://books.example/a.epub' }] }],
    ['Only EPUB downloads are supported', { downloads: [epub, { ...epub, format: 'pdf' }] }],
    ['Download filename is required', { downloads: [{ ...epub, filename: '' }] }],
  ]
}

/**
 * Registers the sources on `service`. `authorsBooks` false leaves the
 * authors' catalog empty. The malformed documents are served too: manifests
 * at /broken/manifest/<n>/manifest.json, catalog pages of the source at
 * /broken/catalog/<n>/ and download replies of /broken/download/<n>/.
 */
export function addBookSources(service, { authorsBooks = true } = {}) {
  const sources = sourceTable()
  if (!authorsBooks) sources['pelio-authors'].catalogs['from-the-authors'] = []
  const books = new Map()
  for (const source of Object.values(sources)) for (const list of Object.values(source.catalogs)) for (const b of list) books.set(b.id, b)
  const built = new Map()
  const epub = (id) => {
    if (!built.has(id)) built.set(id, fixtureEpub(books.get(id)))
    return built.get(id)
  }
  const holds = new Map()
  const fileRequests = []

  const downloadReply = (id) => {
    const book = books.get(id)
    if (!book) return { status: 404, json: { message: 'No such book' } }
    const bytes = epub(id)
    const digest = book.wrongDigest ? sha256(Buffer.from('some other file')) : sha256(bytes)
    return {
      json: {
        downloads: [{ url: `${service.origin}/files/${id}.epub`, format: 'epub', filename: `${id}.epub`, contentType: 'application/epub+zip', sizeBytes: bytes.length, sha256: digest }],
      },
    }
  }

  for (const source of Object.values(sources)) {
    service.route('GET', source.manifestPath, () => ({ json: source.manifest }))
    service.routePrefix('GET', `${source.folder}catalog/book/`, (req) => {
      const [catalogId, args] = req.path.slice(`${source.folder}catalog/book/`.length).split('/')
      const list = source.catalogs[decodeURIComponent(catalogId)]
      if (!list || !args) return { status: 404, json: { message: 'No such catalog' } }
      return { json: catalogPage(list, catalogArgs(args), service.origin) }
    })
    service.routePrefix('GET', `${source.folder}download/book/`, (req) => downloadReply(decodeURIComponent(req.path.slice(`${source.folder}download/book/`.length).replace(/\.json$/, ''))))
  }

  service.routePrefix('GET', '/files/', (req) => {
    const id = decodeURIComponent(req.path.slice('/files/'.length).replace(/\.epub$/, ''))
    if (!books.has(id)) return { status: 404, json: { message: 'No such file' } }
    fileRequests.push(id)
    const bytes = epub(id)
    const headers = { 'content-type': 'application/epub+zip', 'content-length': String(bytes.length) }
    const hold = holds.get(id)
    if (!hold) return { body: bytes, headers }
    holds.delete(id)
    return {
      respond: async (res, cors) => {
        res.writeHead(200, { ...cors, ...headers })
        const half = Math.floor(bytes.length / 2)
        await new Promise((resolve) => res.write(bytes.subarray(0, half), resolve))
        hold.reached()
        await hold.released
        res.end(bytes.subarray(half))
      },
    }
  })
  service.routePrefix('GET', '/covers/', () => ({ body: COVER_PNG, headers: { 'content-type': 'image/png' } }))

  manifestCases().forEach(([, value], n) => service.route('GET', `/broken/manifest/${n}/manifest.json`, () => ({ json: value })))
  const brokenManifest = (n) => manifest('broken-' + n, 'Broken', 'A source with a broken reply.', [{ id: 'c', type: 'book', name: 'Broken catalog' }])
  catalogCases().forEach(([, value], n) => {
    service.route('GET', `/broken/catalog/${n}/manifest.json`, () => ({ json: brokenManifest(n) }))
    service.routePrefix('GET', `/broken/catalog/${n}/catalog/`, () => ({ json: value }))
  })
  downloadCases().forEach(([, value], n) => {
    service.route('GET', `/broken/download/${n}/manifest.json`, () => ({ json: brokenManifest(n) }))
    service.routePrefix('GET', `/broken/download/${n}/download/`, () => ({ json: value }))
  })

  return {
    sources,
    books,
    epub,
    sha256,
    /** The address to type for a source of the table (with its query, for "poetry"). */
    manifestUrl: (name) => service.origin + sources[name].manifestPath + (sources[name].manifestQuery ?? ''),
    /** The next request of this book's file sends half of it and waits for `release`. */
    holdFile(id) {
      let reached
      let release
      const hold = { halfway: new Promise((r) => (reached = r)), released: new Promise((r) => (release = r)) }
      holds.set(id, { reached, released: hold.released })
      return { halfway: hold.halfway, release }
    },
    /** Ids of the EPUB files asked for, in order. */
    files: () => [...fileRequests],
  }
}

// One small image for every cover.
const COVER_PNG = solidPng(2, 3, [90, 120, 110])
