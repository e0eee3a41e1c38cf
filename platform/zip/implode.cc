// The implode encoder: a hash-chain match finder, code lengths limited to 16 bits over every
// symbol (a stored tree has no unused symbols), and the trees in their run-length form.
#include <algorithm>
#include <queue>

#include "platform/zip/private/trees.h"
#include "platform/zip/zip.h"

namespace platform::zip {

namespace {

// Compresses a block of bytes into the form that Explode reads. Parse turns the data into tokens,
// each a literal or a match; Implode counts their symbols, MakeCodes builds a code for each tree,
// and the tokens are then walked again to write them. Two passes are needed because the trees
// stand before the data they describe. BitWriter collects the output, with the trees written first
// while it is still on a byte boundary.
constexpr int kHashBits = 13;
// Bounds the earlier positions tried at each step, which keeps repetitive data from making the
// search very slow.
constexpr int kMaxChain = 128;

class BitWriter {
 public:
  void Bits(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Bit(uint32_t b) {
    acc_ |= static_cast<uint8_t>(b << count_);
    if (++count_ == 8) Flush();
  }
  void Byte(uint8_t b) { out_.push_back(b); }  // only while aligned (the trees)
  // Pads the last byte with zero bits and moves the buffer out, so it is called once, at the end.
  std::vector<uint8_t> Take() {
    if (count_) Flush();
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.push_back(acc_);
    acc_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

// Huffman lengths over all n symbols; the weights are flattened until none exceeds 16 bits.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& freq) {
  const size_t n = freq.size();
  std::vector<uint64_t> weight(n);
  // The + 1 gives unused symbols a weight, since they need a code too; the factor 16 keeps that
  // small beside real counts: 0 becomes 1 and 1 becomes 17.
  for (size_t i = 0; i < n; ++i) weight[i] = static_cast<uint64_t>(freq[i]) * 16 + 1;
  for (;;) {
    // Nodes 0..n-1 are the symbols; parents follow.
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t i = 0; i < n; ++i) q.push({weight[i], static_cast<int>(i)});
    int next = static_cast<int>(n);
    // Joins the two lightest nodes until the root is left. Weights 1, 1, 17 join the first two
    // under a node of 2, then that with 17, giving lengths 2, 2, 1.
    while (q.size() > 1) {
      Item a = q.top();
      q.pop();
      Item b = q.top();
      q.pop();
      parent[static_cast<size_t>(a.second)] = next;
      parent[static_cast<size_t>(b.second)] = next;
      q.push({a.first + b.first, next++});
    }
    std::vector<uint8_t> lengths(n);
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      int depth = 0;
      for (int p = parent[i]; p >= 0; p = parent[static_cast<size_t>(p)]) ++depth;
      lengths[i] = static_cast<uint8_t>(std::min(depth, 255));
      longest = std::max(longest, depth);
    }
    if (longest <= kMaxCodeBits) return lengths;
    // Brings the weights closer together, 1000 and 1 becoming 501 and 1, so the tree gets flatter.
    // Repeated, it leaves weights of 1 or 2, so the loop ends.
    for (uint64_t& w : weight) w = w / 2 + 1;
  }
}

// The stored codes: complements of the canonical codes, written from their first bit.
struct Codes {
  std::vector<uint8_t> length;
  std::vector<uint16_t> code;
};

Codes MakeCodes(const std::vector<uint32_t>& freq) {
  Codes c;
  c.length = CodeLengths(freq);
  c.code.resize(freq.size());
  std::array<uint16_t, kMaxCodeBits + 2> next{};
  std::array<uint16_t, kMaxCodeBits + 1> count{};
  for (uint8_t l : c.length) ++count[l];
  uint16_t code = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    // The first canonical code of each length. Lengths 2, 2, 1 give 0 for length 1 and binary 10
    // for length 2, so the codes are 10, 11, 0 and their stored complements 01, 00, 1.
    code = static_cast<uint16_t>((code + count[static_cast<size_t>(len - 1)]) << 1);
    next[static_cast<size_t>(len)] = code;
  }
  for (size_t s = 0; s < freq.size(); ++s) {
    int len = c.length[s];
    uint16_t canonical = next[static_cast<size_t>(len)]++;
    c.code[s] = static_cast<uint16_t>(~canonical & ((1u << len) - 1));
  }
  return c;
}

// Highest bit first, unlike BitWriter::Bits, because Decode builds a code from its first bit down.
void PutCode(BitWriter& w, const Codes& c, size_t symbol) {
  int len = c.length[symbol];
  for (int i = len - 1; i >= 0; --i) w.Bit((c.code[symbol] >> i) & 1);
}

void PutTree(BitWriter& w, const Codes& c) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < c.length.size()) {
    size_t run = 1;
    while (i + run < c.length.size() && run < kMaxRun && c.length[i + run] == c.length[i]) ++run;
    // A run of four symbols with length 6 becomes 0x35.
    bytes.push_back(static_cast<uint8_t>(((run - 1) << 4) | (c.length[i] - 1)));
    i += run;
  }
  w.Byte(static_cast<uint8_t>(bytes.size() - 1));
  for (uint8_t b : bytes) w.Byte(b);
}

struct Token {
  uint16_t length;  // 0 for a literal
  uint16_t value;   // the literal, or the distance
};

std::vector<Token> Parse(std::span<const uint8_t> data, size_t window, uint32_t min_match, uint32_t max_match) {
  std::vector<Token> tokens;
  const size_t n = data.size();
  // head holds the latest position for each hash and prev links each position to the one before
  // it; -1 ends a chain.
  std::vector<int32_t> head(1u << kHashBits, -1), prev(n, -1);
  auto hash = [&](size_t i) {
    // Reads three bytes, so callers must make sure that i + 2 < n. Different bytes may share a
    // hash; the comparison in the search sorts them out.
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1u << kHashBits) - 1);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= n) return;
    uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };
  size_t i = 0;
  while (i < n) {
    uint32_t best = 0;
    size_t best_dist = 0;
    if (i + 2 < n) {
      int chain = kMaxChain;
      for (int32_t p = head[hash(i)]; p >= 0 && chain-- > 0; p = prev[static_cast<size_t>(p)]) {
        size_t dist = i - static_cast<size_t>(p);
        // Chains run from new to old, so all further positions would be too far as well.
        if (dist > window) break;
        uint32_t len = 0;
        size_t limit = std::min<size_t>(max_match, n - i);
        while (len < limit && data[static_cast<size_t>(p) + len] == data[i + len]) ++len;
        // Strictly longer, so among equal matches the nearest one stays.
        if (len > best) {
          best = len;
          best_dist = dist;
          if (len == limit) break;
        }
      }
    }
    // The hash needs three equal bytes, so two-byte matches are not used even where min_match is
    // 2.
    if (best >= std::max<uint32_t>(min_match, 3)) {
      tokens.push_back({static_cast<uint16_t>(best), static_cast<uint16_t>(best_dist)});
      // Enters every position the match covers, so that later matches can start inside it.
      for (uint32_t k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      tokens.push_back({0, data[i]});
      insert(i);
      ++i;
    }
  }
  return tokens;
}

}  // namespace

std::vector<uint8_t> Implode(std::span<const uint8_t> data, uint16_t flags) {
  const bool literals = flags & kImplode3Trees;
  const int low_bits = (flags & kImplode8K) ? 7 : 6;
  const size_t window = (flags & kImplode8K) ? 8192 : 4096;
  const uint32_t min_match = literals ? 3 : 2;
  // Symbol 63 plus an extra byte of up to 255 is the longest length that can be written.
  const uint32_t max_match = min_match + 63 + 255;
  std::vector<Token> tokens = Parse(data, window, min_match, max_match);
  std::vector<uint32_t> lit(256), len(64), dist(64);
  for (const Token& t : tokens) {
    if (!t.length) {
      ++lit[t.value];
      continue;
    }
    ++len[std::min<uint32_t>(t.length - min_match, 63)];
    // Distance 262 with 7 low bits: 261 >> 7 counts symbol 2, and the low part 5 is written as
    // plain bits.
    ++dist[static_cast<size_t>((t.value - 1) >> low_bits)];
  }
  BitWriter w;
  Codes lit_codes, len_codes = MakeCodes(len), dist_codes = MakeCodes(dist);
  if (literals) {
    lit_codes = MakeCodes(lit);
    PutTree(w, lit_codes);
  }
  // Literal, length, distance: Explode reads the trees in this order.
  PutTree(w, len_codes);
  PutTree(w, dist_codes);
  for (const Token& t : tokens) {
    if (!t.length) {
      w.Bit(1);
      if (literals) PutCode(w, lit_codes, t.value);
      else w.Bits(t.value, 8);
      continue;
    }
    w.Bit(0);
    uint32_t d = t.value - 1u;
    w.Bits(d & ((1u << low_bits) - 1), low_bits);
    PutCode(w, dist_codes, d >> low_bits);
    uint32_t l = t.length - min_match;
    PutCode(w, len_codes, std::min<uint32_t>(l, 63));
    // Length 76 with min_match 3 leaves 73, written as symbol 63 and an extra byte of 10.
    if (l >= 63) w.Bits(l - 63, 8);
  }
  return w.Take();
}

}  // namespace platform::zip
