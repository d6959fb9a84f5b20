/*
 * Adds, scales and multiplies sparse rows and matrices held as ordered maps from index to value or
 * row. Where two operands meet, they are walked together in key order, so the walk takes the sum
 * of their lengths rather than a lookup per entry.
 */
#include "contact/scalar_rows.h"

void ScalarRow::addScaled(const ScalarRow& other, double s)
{
    iterator t = begin();
    const_iterator o = other.begin();
    while (o != other.end()) {
        if (t == end() || o->first < t->first) {
            emplace_hint(t, o->first, s * o->second);
            ++o;
        } else if (t->first < o->first) {
            ++t;
        } else {
            // Terms that cancel stay as entries of value 0.
            t->second += s * o->second;
            ++t;
            ++o;
        }
    }
}

void ScalarRow::scale(double s)
{
    for (auto& entry : *this)
        entry.second *= s;
}

double DotScalarRows(const ScalarRow& a, const ScalarRow& b)
{
    double sum = 0.0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            sum += i->second * j->second;
            ++i;
            ++j;
        }
    }
    return sum;
}

void ScalarMatrix::addScaled(const ScalarMatrix& other, int32_t s)
{
    iterator t = begin();
    const_iterator o = other.begin();
    while (o != other.end()) {
        if (t == end() || o->first < t->first) {
            // The new empty row becomes the current one, so the next pass finds equal keys and
            // adds into it.
            t = emplace_hint(t, o->first, ScalarRow());
        } else if (t->first < o->first) {
            ++t;
        } else {
            t->second.addScaled(o->second, s);
            ++t;
            ++o;
        }
    }
}

void ScalarMatrix::multiply(const ScalarRow& v, ScalarRow& out) const
{
    out.clear();
    for (const auto& row : *this) {
        const double value = DotScalarRows(row.second, v);
        if (value != 0.0)
            out.emplace_hint(out.end(), row.first, value);
    }
}

// Adds up the rows named by v's entries, each times that entry: a single entry of 3 at index 2
// gives 3 times row 2. out is cleared first, so it must not be v.
void ScalarMatrix::combineRows(const ScalarRow& v, ScalarRow& out) const
{
    out.clear();
    auto i = v.begin();
    auto j = begin();
    while (i != v.end() && j != end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            out.addScaled(j->second, i->second);
            ++i;
            ++j;
        }
    }
}

// p must not be this matrix, because rows already replaced would enter the later products.
void ScalarMatrix::multiplyRight(const ScalarMatrix& p)
{
    ScalarRow product;
    for (auto& row : *this) {
        p.combineRows(row.second, product);
        row.second.swap(product);
    }
}
