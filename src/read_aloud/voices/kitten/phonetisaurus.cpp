/*
 * Reads a binary OpenFst transducer and finds the cheapest path through it that spells a word,
 * returning the phonemes on that path. parse_model decodes the header, the symbol tables and,
 * through parse_states, the states with their arcs; build then turns the symbols into look-up maps
 * and takes over the transducer. phonemize tries several letter cases, handing each to
 * phonemize_cased, which runs a best-first search over pairs of text position and state and walks
 * back from the best end. Parse errors travel as Result texts, whereas a word without a path gives
 * an empty optional.
 */
#include "read_aloud/voices/kitten/phonetisaurus.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "read_aloud/text/unicode.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud::phonetisaurus {
namespace {

constexpr int32_t kMagic = 0x7EB2FDD6;
constexpr const char* kTruncated = "truncated FST file";

// Smallest encodings, used to bound reservations by the bytes that remain.
constexpr size_t kMinStateBytes = 4 + 8;
constexpr size_t kMinSymbolBytes = 4 + 8;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - pos_; }
  size_t pos() const { return pos_; }
  std::string_view rest() const { return bytes_.substr(pos_); }

  Result<std::string_view> take(size_t n) {
    // Comparing with what remains, rather than adding n to pos_, cannot overflow however large n
    // is. The view returned points into the caller's bytes and copies nothing.
    if (n > remaining()) return eof();
    auto out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  template <class T>
  Result<T> scalar() {
    auto b = take(sizeof(T));
    if (!b) return Err(b.error());
    T v;
    std::memcpy(&v, b->data(), sizeof(T));  // the format and the host are little endian
    return v;
  }
  Result<int32_t> i32() { return scalar<int32_t>(); }
  Result<int64_t> i64() { return scalar<int64_t>(); }
  Result<uint64_t> u64() { return scalar<uint64_t>(); }
  Result<float> f32() { return scalar<float>(); }
  Result<std::string> string() {
    auto len = i32();
    if (!len) return Err(len.error());
    if (*len < 0) return eof();
    auto b = take(static_cast<size_t>(*len));
    if (!b) return Err(b.error());
    if (!utf8::is_valid(*b)) return Err(std::string("non-UTF-8 string in FST"));
    return std::string(*b);
  }
  static Err<std::string> eof() { return Err(std::string(kTruncated)); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the FST reader assumes a little-endian host");

// Expands to several statements and declares both var and var_r in the current scope, so it cannot
// be the body of an unbraced if, and a name can be used once per scope. The enclosing function
// must return a Result.
#define PELIO_TRY(var, expr)            \
  auto var##_r = (expr);                \
  if (!var##_r) return Err(var##_r.error()); \
  auto var = *var##_r

Result<std::vector<Symbol>> read_symbol_table(Reader& r) {
  PELIO_TRY(magic, r.i32());
  (void)magic;
  PELIO_TRY(name, r.string());
  (void)name;
  PELIO_TRY(available_key, r.i64());
  (void)available_key;
  PELIO_TRY(n_symbols, r.u64());
  if (n_symbols > kMaxCount) return Err(std::string("implausible symbol count"));
  std::vector<Symbol> symbols;
  // The count comes from the file, so the reservation is capped by what could fit: 1,200 remaining
  // bytes reserve at most 100 symbols, whatever n_symbols claims.
  symbols.reserve(std::min<uint64_t>(n_symbols, r.remaining() / kMinSymbolBytes));
  for (uint64_t i = 0; i < n_symbols; ++i) {
    PELIO_TRY(text, r.string());
    PELIO_TRY(key, r.i64());
    // The upper bound lets build narrow a non-negative key to uint32_t without loss.
    if (key < -1 || key > 4294967295LL) {
      return Err("symbol key " + std::to_string(key) + " out of range");
    }
    symbols.push_back({std::move(text), key});
  }
  return symbols;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Rust's f32::total_cmp key: a monotone integer image of the float.
int32_t total_order_key(float f) {
  auto bits = std::bit_cast<int32_t>(f);
  // For a negative float the shift yields 0x7FFFFFFF, which flips the bits below the sign so that
  // larger magnitudes sort lower; other values are unchanged. Thus -0.0f maps to -1 and 0.0f to 0.
  // Plain integer comparison then gives a total order, NaN included, which the heap needs.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

Result<VectorFst> parse_states(std::string_view bytes, int64_t start, uint64_t n_states,
                               int next_state_width) {
  Reader r(bytes);
  VectorFst fst;
  const size_t reserve_states = std::min<uint64_t>(n_states, r.remaining() / kMinStateBytes);
  fst.final_weights.reserve(reserve_states);
  fst.first_arc.reserve(reserve_states + 1);
  // Two labels and a weight take 12 bytes, so an arc is 16 bytes with a 32-bit next state and 20
  // with a 64-bit one.
  const size_t arc_bytes = 12 + static_cast<size_t>(next_state_width);
  for (uint64_t s = 0; s < n_states; ++s) {
    PELIO_TRY(final_weight, r.f32());
    PELIO_TRY(n_arcs, r.u64());
    if (n_arcs > kMaxCount) return Err(std::string("implausible arc count"));
    if (n_arcs > r.remaining() / arc_bytes) return Reader::eof();
    fst.first_arc.push_back(static_cast<uint32_t>(fst.arcs.size()));
    // A non-finite weight marks a state where no path may end; the search tests the optional
    // before it accepts an end.
    fst.final_weights.push_back(std::isfinite(final_weight) ? std::optional<float>(final_weight)
                                                            : std::nullopt);
    if (fst.arcs.size() + n_arcs > UINT32_MAX) return Err(std::string("implausible arc count"));
    fst.arcs.reserve(fst.arcs.size() + n_arcs);
    for (uint64_t a = 0; a < n_arcs; ++a) {
      Arc arc;
      PELIO_TRY(il, r.i32());
      PELIO_TRY(ol, r.i32());
      PELIO_TRY(w, r.f32());
      uint64_t next = 0;
      if (next_state_width == 4) {
        PELIO_TRY(n32, r.i32());
        // A negative value turns into 2^31 or more, which the range check below rejects for the
        // state counts parse_model lets through.
        next = static_cast<uint32_t>(n32);
      } else {
        PELIO_TRY(n64, r.u64());
        next = n64;
      }
      if (next >= n_states) {
        return Err("arc points outside the state space (" + std::to_string(next) + ")");
      }
      arc.ilabel = il;
      arc.olabel = ol;
      arc.weight = w;
      arc.next_state = static_cast<uint32_t>(next);
      fst.arcs.push_back(arc);
    }
  }
  // The closing entry lets the arcs of state s be read as first_arc[s] up to first_arc[s + 1], the
  // last state included. Arc counts of 2, 0 and 3 give 0, 2, 2, 5.
  fst.first_arc.push_back(static_cast<uint32_t>(fst.arcs.size()));
  // Leftover bytes are an error because they help to reveal a parse made with the wrong next-state
  // width.
  if (r.remaining() > 0) {
    return Err(std::to_string(r.remaining()) + " trailing bytes after the last state");
  }
  // A start outside the state space is not an error here: start stays unset and phonemize_cased
  // then finds no path.
  if (start >= 0 && static_cast<uint64_t>(start) < n_states) {
    fst.start = static_cast<uint32_t>(start);
  }
  return fst;
}

Result<Model> parse_model(std::string_view bytes) {
  Reader r(bytes);
  PELIO_TRY(magic, r.i32());
  if (magic != kMagic) return Err(std::string("not an `OpenFst` binary file"));
  PELIO_TRY(fst_type, r.string());
  if (fst_type != "vector") return Err(std::string("only 'vector' FST types are supported"));
  PELIO_TRY(arc_type, r.string());
  if (arc_type != "standard") {
    return Err(std::string("only 'standard' arcs (f32 weights) are supported"));
  }
  PELIO_TRY(version, r.i32());
  if (version != 2) return Err(std::string("only `OpenFst` file version 2 is supported"));
  PELIO_TRY(flags_signed, r.i32());
  const auto flags = static_cast<uint32_t>(flags_signed);
  if (flags > 3) return Err("unsupported header flags " + hex(flags));
  PELIO_TRY(properties, r.u64());
  (void)properties;
  PELIO_TRY(start, r.i64());
  PELIO_TRY(n_states_signed, r.i64());
  PELIO_TRY(n_arcs, r.i64());
  (void)n_arcs;
  const auto n_states = static_cast<uint64_t>(n_states_signed);
  // A negative count became a huge unsigned one in the cast, so this test rejects it too.
  if (n_states > kMaxCount) return Err(std::string("implausible state count"));

  Model model;
  model.flags = flags;
  if (flags & 1) {
    auto t = read_symbol_table(r);
    if (!t) return Err(t.error());
    model.symbols.input = std::move(*t);
  }
  if (flags & 2) {
    auto t = read_symbol_table(r);
    if (!t) return Err(t.error());
    model.symbols.output = std::move(*t);
  }
  // rest() does not advance the reader, so the second attempt starts at the same byte as the
  // first.
  auto narrow = parse_states(r.rest(), start, n_states, 4);
  if (narrow) {
    model.fst = std::move(*narrow);
    return model;
  }
  auto wide = parse_states(r.rest(), start, n_states, 8);
  if (!wide) return Err(wide.error());
  model.fst = std::move(*wide);
  return model;
}

Result<PhonetisaurusG2p> PhonetisaurusG2p::build(Model model) {
  if (!model.symbols.input || !model.symbols.output) {
    return Err(std::string("guesser model is missing its symbol tables"));
  }
  PhonetisaurusG2p g2p;
  bool seen_upper = false, seen_lower = false;
  for (const Symbol& s : *model.symbols.input) {
    // Keys below 3 are kept out because the search gives labels 0 and 2 a meaning of their own.
    if (s.key < 3) continue;
    std::string text;
    for (char c : s.text) {
      // Joined graphemes are stored without their bars, so "t|h" is found as "th" in the text. If
      // two symbols reduce to the same text, the later key wins.
      if (c != '|') text += c;
    }
    if (text.empty()) continue;
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') seen_upper = true;
      if (c >= 'a' && c <= 'z') seen_lower = true;
    }
    // Counted in characters, not bytes, because the search uses it to limit how many characters
    // one arc may consume.
    g2p.max_grapheme_chars_ = std::max(g2p.max_grapheme_chars_, unicode::decode(text).size());
    g2p.graphemes_[text] = s.key;
  }
  if (g2p.graphemes_.empty()) return Err(std::string("empty grapheme table"));
  for (const Symbol& s : *model.symbols.output) {
    if (s.key >= 0) g2p.outputs_[static_cast<uint32_t>(s.key)] = s.text;
  }
  g2p.upper_case_ = seen_upper && !seen_lower;
  g2p.fst_ = std::move(model.fst);
  return g2p;
}

std::optional<std::vector<std::string>> PhonetisaurusG2p::phonemize(std::string_view word) const {
  std::vector<std::string> candidates;
  const std::string upper = unicode::to_upper(word);
  const std::string lower = unicode::to_lower(word);
  // For "Hello" a model with upper-case graphemes tries HELLO, then hello; any other model tries
  // Hello, hello, HELLO. The comparisons below avoid searching the same form twice.
  candidates.push_back(upper_case_ ? upper : std::string(word));
  if (lower != candidates[0]) candidates.push_back(lower);
  if (upper != candidates[0] && (candidates.size() < 2 || candidates[1] != upper)) {
    candidates.push_back(upper);
  }
  for (const auto& c : candidates) {
    if (auto r = phonemize_cased(c)) return r;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> PhonetisaurusG2p::phonemize_cased(std::string_view text) const {
  if (text.empty()) return std::vector<std::string>{};
  if (!fst_.start) return std::nullopt;

  const auto chars = unicode::decode(text);
  const uint64_t n_chars = chars.size();
  // Byte offset of every character boundary, for grapheme look-ups.
  std::vector<size_t> offsets;
  {
    std::string rebuilt;
    // The leading 0 gives n_chars + 1 offsets, so "né" yields 0, 1, 3 and a piece ending at the
    // last character still has an end offset.
    offsets.push_back(0);
    for (char32_t cp : chars) {
      rebuilt += unicode::encode(cp);
      offsets.push_back(rebuilt.size());
    }
    if (rebuilt != text) return std::nullopt;  // not valid UTF-8: no grapheme can match
  }

  struct NodeData {
    float cost;
    bool has_prev;
    uint64_t prev;
    int32_t olabel;
  };
  // Position 3 in state 7 becomes 0x300000007; the search takes the two halves apart again by
  // shift and mask.
  auto node_of = [](uint64_t pos, uint32_t state) { return (pos << 32) | state; };
  using Entry = std::pair<int32_t, uint64_t>;  // (cost key, node)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  std::unordered_map<uint64_t, NodeData> nodes;

  const uint64_t start_node = node_of(0, *fst_.start);
  nodes[start_node] = {0.0f, false, 0, 0};
  heap.push({total_order_key(0.0f), start_node});

  std::optional<float> best;
  uint64_t best_node = 0;
  size_t n_expanded = 0;
  struct Match {
    int64_t label;
    uint64_t end;
  };
  std::vector<Match> matches;

  while (!heap.empty()) {
    const auto [cost_key, node] = heap.top();
    heap.pop();
    const NodeData& data = nodes.at(node);
    // Heap entries are not updated when a cheaper route to a node turns up; a new one is pushed
    // instead, and the older, dearer entry is dropped here.
    if (total_order_key(data.cost) < cost_key) continue;  // stale
    if (n_expanded >= kMaxExpansions) break;
    // Copied out because an arc leading back to this node may overwrite its record in the loop
    // below.
    const float cost = data.cost;
    const uint64_t pos = node >> 32;
    const auto state = static_cast<uint32_t>(node & 0xFFFFFFFFu);

    // The search goes on after a complete path is found, since a final weight can make a later end
    // cheaper. It stops when the heap is empty or the expansion limit is reached, and keeps the
    // best end seen.
    if (pos == n_chars && fst_.final_weights[state]) {
      const float total = cost + *fst_.final_weights[state];
      if (!best || total_order_key(total) < total_order_key(*best)) {
        best = total;
        best_node = node;
      }
    }

    matches.clear();
    // Labels 0 and 2 match without consuming a character, so such arcs change the state but not
    // the position.
    matches.push_back({0, pos});
    matches.push_back({2, pos});
    for (uint64_t j = 1; j <= max_grapheme_chars_ && pos + j <= n_chars; ++j) {
      std::string_view piece = text.substr(offsets[pos], offsets[pos + j] - offsets[pos]);
      auto it = graphemes_.find(std::string(piece));
      if (it != graphemes_.end()) matches.push_back({it->second, pos + j});
    }

    for (uint32_t a = fst_.first_arc[state]; a < fst_.first_arc[state + 1]; ++a) {
      const Arc& arc = fst_.arcs[a];
      for (const Match& m : matches) {
        if (m.label != arc.ilabel) continue;
        const uint64_t next = node_of(m.end, arc.next_state);
        const float next_cost = cost + arc.weight;
        auto it = nodes.find(next);
        if (it == nodes.end() || total_order_key(next_cost) < total_order_key(it->second.cost)) {
          nodes[next] = {next_cost, true, node, arc.olabel};
          heap.push({total_order_key(next_cost), next});
        }
      }
    }
    ++n_expanded;
  }
  if (!best) return std::nullopt;

  std::vector<int32_t> labels;
  uint64_t node = best_node;
  for (size_t step = 0; step < kMaxBacktraceSteps; ++step) {
    const NodeData& data = nodes.at(node);
    if (!data.has_prev) break;
    // The walk runs from the end of the word to its start, so labels are gathered backwards and
    // read in reverse below. Output labels up to 2 add no phoneme.
    if (data.olabel > 2) labels.push_back(data.olabel);
    node = data.prev;
  }
  std::vector<std::string> phones;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    auto out = outputs_.find(static_cast<uint32_t>(*it));
    // One label may hold several phonemes: "K|S" adds K and S, while "_" adds none.
    if (out == outputs_.end() || out->second.empty() || out->second == "_") continue;
    std::string_view rest = out->second;
    while (true) {
      const size_t bar = rest.find('|');
      std::string_view part = rest.substr(0, bar);
      if (!part.empty()) phones.emplace_back(part);
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return phones;
}

}  // namespace pelio::read_aloud::phonetisaurus
