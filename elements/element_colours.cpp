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

    int32_t lowestFree(const elem_t* e) const
    {
        const int32_t slots = SlotCount(e);
        for (int32_t w = 0; w < _words; ++w) {
            uint64_t taken = 0;
            for (int32_t s = 0; s < slots; ++s)
                if (e->slots[s] >= 0)
                    taken |= _bits[static_cast<size_t>(e->slots[s]) * _words + w];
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

} // namespace

element_colours_t ColourElements(const std::vector<const elem_t*>& elements)
{
    int32_t largest = -1;
    for (const elem_t* e : elements)
        for (int32_t s = 0; s < SlotCount(e); ++s)
            largest = std::max(largest, e->slots[s]);
    TakenColours taken(static_cast<size_t>(largest) + 1);

    std::vector<int32_t> colour_of(elements.size());
    int32_t colours = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        int32_t c = taken.lowestFree(elements[i]);
        while (c < 0) {
            taken.widen();
            c = taken.lowestFree(elements[i]);
        }
        taken.take(elements[i], c);
        colour_of[i] = c;
        colours = std::max(colours, c + 1);
    }

    element_colours_t out;
    out.starts.assign(static_cast<size_t>(colours) + 1, 0);
    for (int32_t c : colour_of)
        ++out.starts[static_cast<size_t>(c) + 1];
    for (int32_t c = 0; c < colours; ++c)
        out.starts[c + 1] += out.starts[c];
    out.order.resize(elements.size());
    std::vector<int32_t> next(out.starts.begin(), out.starts.end() - 1);
    for (size_t i = 0; i < elements.size(); ++i)
        out.order[next[colour_of[i]]++] = static_cast<int32_t>(i);
    return out;
}
