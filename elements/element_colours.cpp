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

    // The lowest colour that no entity of the count elements has taken, -1 when the words
    // hold none.
    int32_t lowestFree(const elem_t* const* elements, size_t count) const
    {
        for (int32_t w = 0; w < _words; ++w) {
            uint64_t taken = 0;
            for (size_t i = 0; i < count; ++i) {
                const elem_t* e = elements[i];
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

element_colours_t ColourElements(const std::vector<const elem_t*>& elements)
{
    int32_t largest = -1;
    for (const elem_t* e : elements)
        for (int32_t s = 0; s < SlotCount(e); ++s)
            largest = std::max(largest, e->slots[s]);
    TakenColours taken(static_cast<size_t>(largest) + 1);

    const size_t size = elements.size();
    const size_t length = static_cast<size_t>(element_colours_t::RunLength(size));
    const size_t runs = (size + length - 1) / length;
    auto run_end = [size, length](size_t run) { return std::min(size, (run + 1) * length); };
    std::vector<int32_t> colour_of(runs);
    int32_t colours = 0;
    for (size_t r = 0; r < runs; ++r) {
        const elem_t* const* first = elements.data() + r * length;
        const size_t count = run_end(r) - r * length;
        int32_t c = taken.lowestFree(first, count);
        while (c < 0) {
            taken.widen();
            c = taken.lowestFree(first, count);
        }
        for (size_t i = 0; i < count; ++i)
            taken.take(first[i], c);
        colour_of[r] = c;
        colours = std::max(colours, c + 1);
    }

    element_colours_t out;
    out.starts.assign(static_cast<size_t>(colours) + 1, 0);
    for (int32_t c : colour_of)
        ++out.starts[static_cast<size_t>(c) + 1];
    for (int32_t c = 0; c < colours; ++c)
        out.starts[c + 1] += out.starts[c];
    std::vector<int32_t> run_at(runs);
    std::vector<int32_t> next(out.starts.begin(), out.starts.end() - 1);
    for (size_t r = 0; r < runs; ++r)
        run_at[next[colour_of[r]]++] = static_cast<int32_t>(r);
    out.order.reserve(size);
    out.chunks.reserve(runs + 1);
    for (int32_t r : run_at) {
        out.chunks.push_back(static_cast<int32_t>(out.order.size()));
        for (size_t i = static_cast<size_t>(r) * length; i < run_end(r); ++i)
            out.order.push_back(static_cast<int32_t>(i));
    }
    out.chunks.push_back(static_cast<int32_t>(out.order.size()));
    AddFollows(elements, static_cast<size_t>(largest) + 1, &out);
    return out;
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
