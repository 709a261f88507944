// Reply matching of a driver: a reply pattern's own match state (TCommEventNew), the driver's compiled
// matcher over all its patterns (IsResponse and the match positions), the precedence reordering
// (MoveResponses, ApplyLoadOrder), and construction and Clear, which set up and drop the matcher with the
// patterns.
#include "at/atdriver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qp {

void TCommEventNew::SetStr(std::string_view aStr)
{
    fStr.assign(aStr);
    fLen = static_cast<int32_t>(std::min<size_t>(fStr.size(), INT32_MAX));
    Reserved = 1;
}

// How the matcher works.
//
// The result must be that of walking every pattern in list order, feeding the byte to each and stopping
// at the first one it completes, after which every position is reset. Since a completion resets every
// position anyway, the patterns may be fed in any order as long as the lowest completing index is
// returned, and a pattern at position 1 whose first byte differs from the byte stays at 1.
//
// Compiled form. The patterns are put in a trie; a pattern at position r sits at the trie node of its
// first r-1 bytes. Patterns at the same node have the same position and the same bytes so far, so they
// move together until their next bytes differ: the state is a few (node, set of patterns) groups, the
// sets as bit masks over the list indices. For one byte, a group at node N splits into the patterns whose
// next byte it is (on to the child node; those ending there complete) and the others, which restart: to
// the depth-1 node when the byte is their first byte, else back to idle. Idle patterns starting with the
// byte join the depth-1 node. After "\r\n" every pattern of a driver is one group, so a byte costs a few
// mask operations instead of one step per pattern. The positions are written back to the entries only
// when someone looks at them (SyncPositions).
//
// Simple form, for pattern sets too large for the masks: only the patterns with a partial match under
// way and those starting with the byte are fed, one by one.

struct TqpCustomATDriver::TMatcher {
    bool dirty = true;
    bool compiled = false;
    bool stale = false;  // compiled form: positions held in the groups, not yet in the entries

    // simple form
    std::vector<std::vector<int32_t>> starters;  // 256 lists of pattern indices
    std::vector<int32_t> active, activeNext;     // patterns with Reserved != 1

    // compiled form
    struct Node {
        int32_t depth = 0;
        uint8_t first = 0;  // first byte of the patterns through this node
        int32_t childBegin = 0, childCount = 0;
    };
    std::vector<Node> nodes;
    std::vector<std::pair<uint8_t, int32_t>> children;
    std::array<int32_t, 256> rootChild{};
    size_t words = 1;
    std::vector<uint64_t> subtree, terminal;  // per node: patterns through it; patterns ending at it
    std::vector<uint64_t> next, idle;
    std::vector<int32_t> nextNodes;
    std::vector<uint8_t> inNext;

    // Above this many mask words per table the simple form is used (a driver of thousands of long
    // patterns would otherwise need a large table).
    static constexpr size_t kMaxMaskWords = size_t{1} << 18;

    int32_t Child(int32_t node, uint8_t ch) const
    {
        if (node == 0) return rootChild[ch];
        const Node& n = nodes[static_cast<size_t>(node)];
        for (int32_t k = n.childBegin, e = n.childBegin + n.childCount; k < e; ++k)
            if (children[static_cast<size_t>(k)].first == ch) return children[static_cast<size_t>(k)].second;
        return -1;
    }

    void AddNext(int32_t node, size_t w, uint64_t bits)
    {
        if (!bits) return;
        if (!inNext[static_cast<size_t>(node)]) {
            inNext[static_cast<size_t>(node)] = 1;
            nextNodes.push_back(node);
        }
        next[static_cast<size_t>(node) * words + w] |= bits;
    }

    // The automaton over group sets, built lazily: every distinct set of groups met becomes a state, and
    // what a byte does in a state is computed once (Step) and then looked up.
    struct State {
        std::vector<int32_t> nodes;   // sorted
        std::vector<uint64_t> masks;  // words per node
    };
    struct KeyHash {
        size_t operator()(const std::vector<uint64_t>& k) const
        {
            uint64_t h = 1469598103934665603ull;
            for (uint64_t v : k) h = (h ^ v) * 1099511628211ull;
            return static_cast<size_t>(h);
        }
    };
    static constexpr int32_t kUnknown = -2;  // transition not computed yet; <= -3: pattern -(v+3) completed
    static inline size_t maxStates = 1024;
    std::vector<State> states;
    std::unordered_map<std::vector<uint64_t>, int32_t, KeyHash> stateIds;
    std::vector<int32_t> trans;  // states * 256
    int32_t state = 0;
    std::vector<uint64_t> key;

    // Interns the groups held in next/nextNodes as a state and empties next.
    int32_t InternNext()
    {
        std::sort(nextNodes.begin(), nextNodes.end());
        key.clear();
        for (int32_t n : nextNodes) {
            key.push_back(static_cast<uint64_t>(n));
            for (size_t w = 0; w < words; ++w) key.push_back(next[static_cast<size_t>(n) * words + w]);
        }
        auto it = stateIds.find(key);
        int32_t id;
        if (it != stateIds.end()) {
            id = it->second;
        } else {
            id = static_cast<int32_t>(states.size());
            State st;
            st.nodes = nextNodes;
            for (int32_t n : nextNodes)
                for (size_t w = 0; w < words; ++w) st.masks.push_back(next[static_cast<size_t>(n) * words + w]);
            states.push_back(std::move(st));
            stateIds.emplace(key, id);
            trans.resize(states.size() * 256, kUnknown);
        }
        for (int32_t n : nextNodes) {
            std::fill_n(next.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(n) * words), words, 0);
            inNext[static_cast<size_t>(n)] = 0;
        }
        nextNodes.clear();
        return id;
    }

    void ResetAutomaton()
    {
        states.clear();
        stateIds.clear();
        trans.clear();
        state = InternNext();  // nextNodes is empty: the state with nothing under way is state 0
    }

    // Computes what byte ch does in the current state; returns the next state, or <= -3 for a completion.
    int32_t Step(uint8_t ch);
};

int32_t TqpCustomATDriver::TMatcher::Step(uint8_t Ch)
{
    if (states.size() >=
        std::max<size_t>(maxStates, 2)) {  // keep the table bounded: start it again from the current state
        State keep = states[static_cast<size_t>(state)];
        states.clear();
        stateIds.clear();
        trans.clear();
        InternNext();  // state 0: nothing under way
        for (size_t i = 0; i < keep.nodes.size(); ++i)
            for (size_t w = 0; w < words; ++w) AddNext(keep.nodes[i], w, keep.masks[i * words + w]);
        state = InternNext();
    }
    const State& st = states[static_cast<size_t>(state)];
    const int32_t start = rootChild[Ch];
    const size_t W = words;
    int32_t hit = INT32_MAX;
    auto complete = [&hit](size_t w, uint64_t bits) {
        if (bits) hit = std::min(hit, static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
    };
    // Idle patterns = all minus those in a group.
    std::fill(idle.begin(), idle.end(), ~uint64_t{0});
    for (size_t g = 0; g < st.nodes.size(); ++g) {
        const int32_t n = st.nodes[g];
        const int32_t c = Child(n, Ch);
        const bool restart = nodes[static_cast<size_t>(n)].first == Ch;
        for (size_t w = 0; w < W; ++w) {
            const uint64_t S = st.masks[g * W + w];
            if (!S) continue;
            idle[w] &= ~S;
            const uint64_t A = c >= 0 ? S & subtree[static_cast<size_t>(c) * W + w] : 0;
            if (A) {
                const uint64_t T = A & terminal[static_cast<size_t>(c) * W + w];
                complete(w, T);
                AddNext(c, w, A & ~T);
            }
            if (restart) AddNext(start, w, S & ~A);  // mismatch on the first byte again: position 2
        }
    }
    if (start >= 0) {
        const size_t base = static_cast<size_t>(start) * W;
        for (size_t w = 0; w < W; ++w) {
            const uint64_t I = idle[w] & subtree[base + w];
            if (!I) continue;
            const uint64_t T = I & terminal[base + w];
            complete(w, T);
            AddNext(start, w, I & ~T);
        }
    }
    if (hit != INT32_MAX) {
        // A completion resets every position.
        for (int32_t n : nextNodes) {
            std::fill_n(next.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(n) * W), W, 0);
            inNext[static_cast<size_t>(n)] = 0;
        }
        nextNodes.clear();
        return -(hit + 3);
    }
    return InternNext();
}

TqpCustomATDriver::TqpCustomATDriver() : fMatcher(std::make_unique<TMatcher>()) {}

TqpCustomATDriver::~TqpCustomATDriver() { Clear(); }

void TqpCustomATDriver::MatcherChanged() { fMatcher->dirty = true; }

void TqpCustomATDriver::SetMatcherStateLimit(size_t aStates) { TMatcher::maxStates = aStates; }

void TqpCustomATDriver::SyncPositions() const
{
    TMatcher& m = *fMatcher;
    if (!m.stale) return;
    for (const auto& e : slResponses) e->Reserved = 1;
    const TMatcher::State& st = m.states[static_cast<size_t>(m.state)];
    for (size_t g = 0; g < st.nodes.size(); ++g) {
        const int32_t pos = m.nodes[static_cast<size_t>(st.nodes[g])].depth + 1;
        for (size_t w = 0; w < m.words; ++w) {
            for (uint64_t bits = st.masks[g * m.words + w]; bits; bits &= bits - 1)
                slResponses[w * 64 + static_cast<size_t>(std::countr_zero(bits))]->Reserved = pos;
        }
    }
    m.stale = false;
}

void TqpCustomATDriver::RebuildMatcher()
{
    TMatcher& m = *fMatcher;
    SyncPositions();
    const size_t count = slResponses.size();
    // Entries whose position was set out of range start over, as IsEvent would do with the next byte.
    for (auto& e : slResponses)
        if (e->Reserved < 1 || e->Reserved > std::max(e->Len(), 1)) e->Reserved = 1;

    size_t totalBytes = 0;
    for (const auto& e : slResponses) totalBytes += static_cast<size_t>(e->Len());
    m.words = std::max<size_t>(1, (count + 63) / 64);
    m.compiled = (totalBytes + 1) * m.words <= TMatcher::kMaxMaskWords;

    if (!m.compiled) {
        m.starters.assign(256, {});
        m.active.clear();
        m.active.reserve(count);
        m.activeNext.clear();
        m.activeNext.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const TCommEventNew& e = *slResponses[i];
            if (e.Len() > 0) m.starters[static_cast<unsigned char>(e.Str()[0])].push_back(static_cast<int32_t>(i));
            if (e.Reserved != 1) m.active.push_back(static_cast<int32_t>(i));
        }
        m.nodes.clear();
        m.next.clear();
        m.nextNodes.clear();
        m.states.clear();
        m.stateIds.clear();
        m.trans.clear();
        m.dirty = false;
        return;
    }

    // The trie, built with per-node child lists, then flattened.
    std::vector<std::vector<std::pair<uint8_t, int32_t>>> kids(1);
    m.nodes.assign(1, TMatcher::Node{});
    auto childOf = [&](int32_t node, uint8_t ch) -> int32_t {
        for (auto [c, n] : kids[static_cast<size_t>(node)])
            if (c == ch) return n;
        return -1;
    };
    std::vector<std::vector<int32_t>> path(count);  // node of each prefix length of each pattern
    for (size_t i = 0; i < count; ++i) {
        const std::string& str = slResponses[i]->Str();
        int32_t node = 0;
        path[i].push_back(0);
        for (size_t k = 0; k < str.size(); ++k) {
            auto ch = static_cast<uint8_t>(str[k]);
            int32_t c = childOf(node, ch);
            if (c < 0) {
                c = static_cast<int32_t>(m.nodes.size());
                TMatcher::Node n;
                n.depth = static_cast<int32_t>(k + 1);
                n.first = static_cast<uint8_t>(str[0]);
                m.nodes.push_back(n);
                kids.emplace_back();
                kids[static_cast<size_t>(node)].emplace_back(ch, c);
            }
            node = c;
            path[i].push_back(node);
        }
    }
    const size_t nodeCount = m.nodes.size();
    m.children.clear();
    for (size_t n = 0; n < nodeCount; ++n) {
        m.nodes[n].childBegin = static_cast<int32_t>(m.children.size());
        m.nodes[n].childCount = static_cast<int32_t>(kids[n].size());
        m.children.insert(m.children.end(), kids[n].begin(), kids[n].end());
    }
    m.rootChild.fill(-1);
    for (auto [c, n] : kids[0]) m.rootChild[c] = n;

    const size_t W = m.words;
    m.subtree.assign(nodeCount * W, 0);
    m.terminal.assign(nodeCount * W, 0);
    m.next.assign(nodeCount * W, 0);
    m.idle.assign(W, 0);
    m.inNext.assign(nodeCount, 0);
    m.nextNodes.clear();
    m.nextNodes.reserve(nodeCount);
    m.ResetAutomaton();
    for (size_t i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t{1} << (i % 64);
        const size_t w = i / 64;
        const auto& p = path[i];
        if (p.size() < 2) continue;  // empty pattern: never matches
        for (size_t k = 1; k < p.size(); ++k) m.subtree[static_cast<size_t>(p[k]) * W + w] |= bit;
        m.terminal[static_cast<size_t>(p.back()) * W + w] |= bit;
        // Current position: the node of the first Reserved-1 bytes.
        const int32_t r = slResponses[i]->Reserved;
        if (r > 1) m.AddNext(p[static_cast<size_t>(r - 1)], w, bit);
    }
    m.state = m.InternNext();
    m.stale = false;
    m.dirty = false;
}

int32_t TqpCustomATDriver::IsResponse(uint8_t Ch)
{
    TMatcher& m = *fMatcher;
    if (m.dirty) RebuildMatcher();

    if (!m.compiled) {
        int32_t hit = INT32_MAX;
        m.activeNext.clear();
        for (int32_t i : m.active) {
            TCommEventNew& e = *slResponses[static_cast<size_t>(i)];
            if (e.IsEvent(Ch))
                hit = std::min(hit, i);
            else if (e.Reserved != 1)
                m.activeNext.push_back(i);
        }
        for (int32_t i : m.starters[Ch]) {
            TCommEventNew& e = *slResponses[static_cast<size_t>(i)];
            if (e.Reserved != 1) continue;  // already fed above
            if (e.IsEvent(Ch))
                hit = std::min(hit, i);
            else
                m.activeNext.push_back(i);
        }
        if (hit != INT32_MAX) {
            // Every pattern outside activeNext is at position 1 already.
            for (int32_t i : m.activeNext) slResponses[static_cast<size_t>(i)]->Reset();
            m.active.clear();
            m.activeNext.clear();
            return hit;
        }
        m.active.swap(m.activeNext);
        return -1;
    }

    const size_t at = static_cast<size_t>(m.state) * 256 + Ch;
    int32_t v = m.trans[at];
    if (v == TMatcher::kUnknown) {
        v = m.Step(Ch);
        m.trans[static_cast<size_t>(m.state) * 256 + Ch] = v;  // Step may have restarted the table
    }
    if (v >= 0) {
        if (v != m.state) {
            m.state = v;
            m.stale = true;
        }
        return -1;
    }
    m.state = 0;
    m.stale = true;
    return -(v + 3);
}

int32_t TqpCustomATDriver::MatchedPrefixLength() const
{
    SyncPositions();
    int32_t longest = 0;
    for (const auto& e : slResponses) longest = std::max(longest, e->Reserved - 1);
    return longest;
}

void TqpCustomATDriver::ResponsesResetState()
{
    TMatcher& m = *fMatcher;
    m.state = 0;
    m.stale = false;
    m.active.clear();
    m.activeNext.clear();
    for (auto& e : slResponses) e->Reset();
}

void TqpCustomATDriver::Clear()
{
    slCommands.clear();
    fMatcher->stale = false;
    slResponses.clear();
    slSettings.clear();
    fSkipped.clear();
    MatcherChanged();
}

// Moves every pattern with code aCode to aPosition. The count is taken once; walking i = 0 .. count-1,
// a pattern of that code at i (i != aPosition) is removed and inserted at aPosition. The patterns found
// end up at aPosition and after it, in reverse order of finding. Nothing happens when aPosition is not a
// valid index or the pattern there already has the code.
void TqpCustomATDriver::MoveResponses(int32_t aCode, int32_t aPosition)
{
    const int32_t count = ResponseCount();
    if (aPosition < 0 || aPosition >= count) return;
    if (slResponses[static_cast<size_t>(aPosition)]->Tag == aCode) return;
    SyncPositions();  // the positions travel with their patterns
    for (int32_t i = 0; i < count; ++i) {
        if (slResponses[static_cast<size_t>(i)]->Tag == aCode && i != aPosition) {
            auto e = std::move(slResponses[static_cast<size_t>(i)]);
            slResponses.erase(slResponses.begin() + i);
            slResponses.insert(slResponses.begin() + aPosition, std::move(e));
        }
    }
    MatcherChanged();
}

void TqpCustomATDriver::ApplyLoadOrder()
{
    MoveResponses(rcOK, 3);
    MoveResponses(rcRinging, 0);
}

}  // namespace qp
