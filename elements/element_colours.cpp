#include "elements/element_colours.h"

#include <algorithm>

namespace {

constexpr int32_t BITS = 64;

int32_t SlotCount(const elem_t* e) { return std::min<int32_t>(e->n_slots, ELEM_MAX_SLOTS); }

// The colours taken at each entity, words per entity bits each; widened when an element
// finds every colour of the words taken.
class TakenColours {
public:
    explicit TakenColours(size_t entities) : _entities(entities), _bits(entities, 0) {}

    // The lowest colour that no entity of the run's elements has taken, -1 when the words
    // hold none.
    int32_t lowestFree(const std::vector<const elem_t*>& elements, const int32_t* run, size_t count) const
    {
        for (int32_t w = 0; w < _words; ++w) {
            uint64_t taken = 0;
            for (size_t i = 0; i < count; ++i) {
                const elem_t* e = elements[static_cast<size_t>(run[i])];
                for (int32_t s = 0; s < SlotCount(e); ++s)
                    if (e->slots[s] >= 0)
                        taken |= _bits[static_cast<size_t>(e->slots[s]) * _words + w];
            }
            if (~taken != 0)
                return w * BITS + __builtin_ctzll(~taken);
        }
        return -1;
    }
    void take(const elem_t* e, int32_t colour)
    {
        const int32_t slots = SlotCount(e);
        for (int32_t s = 0; s < slots; ++s)
            if (e->slots[s] >= 0)
                _bits[static_cast<size_t>(e->slots[s]) * _words + colour / BITS] |= uint64_t{1} << (colour % BITS);
    }
    void widen()
    {
        std::vector<uint64_t> wider(_entities * 2 * _words, 0);
        for (size_t i = 0; i < _entities; ++i)
            std::copy_n(&_bits[i * _words], _words, &wider[i * 2 * _words]);
        _bits.swap(wider);
        _words *= 2;
    }

private:
    size_t _entities;
    int32_t _words = 1;
    std::vector<uint64_t> _bits;
};

void AddFollows(const std::vector<const elem_t*>& elements, size_t entities, element_colours_t* out)
{
    std::vector<int32_t> last(entities, -1); // the latest run that has the entity
    std::vector<int32_t> mine;
    out->follow_starts.assign(1, 0);
    out->follows.clear();
    for (int32_t k = 0; k < out->runs(); ++k) {
        mine.clear();
        for (int32_t at = out->chunks[k]; at < out->chunks[k + 1]; ++at) {
            const elem_t* e = elements[out->order[at]];
            for (int32_t s = 0; s < SlotCount(e); ++s)
                if (e->slots[s] >= 0 && last[e->slots[s]] >= 0 && last[e->slots[s]] != k)
                    mine.push_back(last[e->slots[s]]);
            for (int32_t s = 0; s < SlotCount(e); ++s)
                if (e->slots[s] >= 0)
                    last[e->slots[s]] = k;
        }
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        out->follows.insert(out->follows.end(), mine.begin(), mine.end());
        out->follow_starts.push_back(static_cast<int32_t>(out->follows.size()));
    }
}

// What the colours of a list depend on: its length and the entities of its elements. The
// slots of an element are mixed side by side, so the key costs little against the loop.
uint64_t ListKey(const std::vector<const elem_t*>& elements)
{
    constexpr uint64_t STEP = 0x9e3779b97f4a7c15ull;
    uint64_t key = elements.size();
    for (const elem_t* e : elements) {
        uint64_t element = static_cast<uint64_t>(SlotCount(e));
        uint64_t weight = 0xbf58476d1ce4e5b9ull;
        for (int32_t s = 0; s < SlotCount(e); ++s, weight += STEP)
            element += (static_cast<uint64_t>(static_cast<uint32_t>(e->slots[s])) + 1) * (weight | 1);
        key = (key ^ element) * 0x94d049bb133111ebull;
    }
    return key;
}

} // namespace

int32_t element_colours_t::RunLength(size_t count)
{
    const size_t length = (count + FEWEST_RUNS - 1) / FEWEST_RUNS;
    return static_cast<int32_t>(std::clamp<size_t>(length, SHORTEST_RUN, LONGEST_RUN));
}

namespace {

// The elements of each run in order, run k being order[chunks[k]] .. order[chunks[k + 1] - 1].
struct runs_t {
    std::vector<int32_t> order, chunks;
    size_t count() const { return chunks.size() - 1; }
};

runs_t ConsecutiveRuns(size_t size, size_t length)
{
    runs_t r;
    r.chunks.push_back(0);
    for (size_t i = 0; i < size; ++i) {
        r.order.push_back(static_cast<int32_t>(i));
        if (r.order.size() % length == 0 || i + 1 == size)
            r.chunks.push_back(static_cast<int32_t>(r.order.size()));
    }
    return r;
}

// The list in breadth-first order through shared entities, from its lowest element not yet
// reached and each element's neighbours in ascending order, cut into runs of the length,
// each run ascending: a mesher's numbering follows no place, and runs of its consecutive
// elements touch each other all over the mesh, while runs grown so are patches that meet
// only their neighbours.
runs_t GrownRuns(const std::vector<const elem_t*>& elements, size_t entities, size_t length)
{
    const size_t size = elements.size();
    std::vector<int32_t> start(entities + 1, 0), holders;
    for (const elem_t* e : elements)
        for (int32_t s = 0; s < SlotCount(e); ++s)
            if (e->slots[s] >= 0)
                ++start[static_cast<size_t>(e->slots[s]) + 1];
    for (size_t k = 0; k < entities; ++k)
        start[k + 1] += start[k];
    holders.resize(static_cast<size_t>(start.back()));
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < size; ++i)
        for (int32_t s = 0; s < SlotCount(elements[i]); ++s)
            if (elements[i]->slots[s] >= 0)
                holders[static_cast<size_t>(fill[static_cast<size_t>(elements[i]->slots[s])]++)] = static_cast<int32_t>(i);

    std::vector<char> reached(size, 0);
    std::vector<int32_t> sequence;
    sequence.reserve(size);
    std::vector<int32_t> neighbours;
    for (size_t seed = 0; seed < size; ++seed) {
        if (reached[seed])
            continue;
        reached[seed] = 1;
        for (size_t head = sequence.size(), at = (sequence.push_back(static_cast<int32_t>(seed)), head);
             at < sequence.size(); ++at) {
            const elem_t* e = elements[static_cast<size_t>(sequence[at])];
            neighbours.clear();
            for (int32_t s = 0; s < SlotCount(e); ++s)
                if (e->slots[s] >= 0)
                    for (int32_t h = start[static_cast<size_t>(e->slots[s])]; h < start[static_cast<size_t>(e->slots[s]) + 1]; ++h)
                        if (!reached[static_cast<size_t>(holders[static_cast<size_t>(h)])])
                            neighbours.push_back(holders[static_cast<size_t>(h)]);
            std::sort(neighbours.begin(), neighbours.end());
            neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
            for (int32_t n : neighbours) {
                reached[static_cast<size_t>(n)] = 1;
                sequence.push_back(n);
            }
        }
    }
    runs_t r;
    r.chunks.push_back(0);
    for (size_t first = 0; first < size; first += length) {
        const size_t last = std::min(size, first + length);
        r.order.insert(r.order.end(), sequence.begin() + static_cast<std::ptrdiff_t>(first),
                       sequence.begin() + static_cast<std::ptrdiff_t>(last));
        std::sort(r.order.begin() + static_cast<std::ptrdiff_t>(first), r.order.end());
        r.chunks.push_back(static_cast<int32_t>(last));
    }
    return r;
}

// Greedy colours of the runs in their order, the runs then listed colour by colour.
element_colours_t ColourRuns(const std::vector<const elem_t*>& elements, size_t entities, const runs_t& runs)
{
    TakenColours taken(entities);
    std::vector<int32_t> colour_of(runs.count());
    int32_t colours = 0;
    for (size_t r = 0; r < runs.count(); ++r) {
        const int32_t* first = runs.order.data() + runs.chunks[r];
        const size_t count = static_cast<size_t>(runs.chunks[r + 1] - runs.chunks[r]);
        int32_t c = taken.lowestFree(elements, first, count);
        while (c < 0) {
            taken.widen();
            c = taken.lowestFree(elements, first, count);
        }
        for (size_t i = 0; i < count; ++i)
            taken.take(elements[static_cast<size_t>(first[i])], c);
        colour_of[r] = c;
        colours = std::max(colours, c + 1);
    }

    element_colours_t out;
    out.starts.assign(static_cast<size_t>(colours) + 1, 0);
    for (int32_t c : colour_of)
        ++out.starts[static_cast<size_t>(c) + 1];
    for (int32_t c = 0; c < colours; ++c)
        out.starts[c + 1] += out.starts[c];
    std::vector<int32_t> run_at(runs.count());
    std::vector<int32_t> next(out.starts.begin(), out.starts.end() - 1);
    for (size_t r = 0; r < runs.count(); ++r)
        run_at[static_cast<size_t>(next[colour_of[r]]++)] = static_cast<int32_t>(r);
    out.order.reserve(elements.size());
    out.chunks.reserve(runs.count() + 1);
    for (int32_t r : run_at) {
        out.chunks.push_back(static_cast<int32_t>(out.order.size()));
        out.order.insert(out.order.end(), runs.order.begin() + runs.chunks[r], runs.order.begin() + runs.chunks[r + 1]);
    }
    out.chunks.push_back(static_cast<int32_t>(out.order.size()));
    AddFollows(elements, entities, &out);
    return out;
}

// The runs that must be scattered one after another at most: the longest chain of follows.
int32_t LongestChain(const element_colours_t& c)
{
    std::vector<int32_t> depth(static_cast<size_t>(c.runs()), 1);
    int32_t longest = 0;
    for (int32_t k = 0; k < c.runs(); ++k) {
        for (int32_t f = c.follow_starts[k]; f < c.follow_starts[k + 1]; ++f)
            depth[k] = std::max(depth[k], depth[c.follows[f]] + 1);
        longest = std::max(longest, depth[k]);
    }
    return longest;
}

} // namespace

int32_t LongestRunChain(const element_colours_t& colours) { return LongestChain(colours); }

element_colours_t ColourElements(const std::vector<const elem_t*>& elements)
{
    int32_t largest = -1;
    for (const elem_t* e : elements)
        for (int32_t s = 0; s < SlotCount(e); ++s)
            largest = std::max(largest, e->slots[s]);
    const size_t entities = static_cast<size_t>(largest) + 1;
    const size_t length = static_cast<size_t>(element_colours_t::RunLength(elements.size()));
    element_colours_t consecutive = ColourRuns(elements, entities, ConsecutiveRuns(elements.size(), length));
    // A list in an order of places keeps its runs of consecutive elements; one whose runs
    // wait on each other further than grown runs would takes those.
    const int32_t chain = LongestChain(consecutive);
    if (chain <= 2 * consecutive.count() && chain * 8 <= consecutive.runs())
        return consecutive;
    element_colours_t grown = ColourRuns(elements, entities, GrownRuns(elements, entities, length));
    return LongestChain(grown) < chain ? grown : consecutive;
}

const element_colours_t& ColoursOf(const std::vector<const elem_t*>& elements)
{
    // The two passes of an assembly each keep their list's colours.
    struct kept_t {
        uint64_t key = 0;
        bool used = false;
        element_colours_t colours;
    };
    static kept_t kept[2];
    static int32_t older = 0;
    const uint64_t key = ListKey(elements);
    for (kept_t& k : kept)
        if (k.used && k.key == key)
            return k.colours;
    kept_t& k = kept[older];
    older = 1 - older;
    k.colours = ColourElements(elements);
    k.key = key;
    k.used = true;
    return k.colours;
}
