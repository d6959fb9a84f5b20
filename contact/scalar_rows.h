#pragma once

// Sparse scalar rows and matrices: the working form of the scalar elimination of mixed
// constraints, one body for lib3 and lib6. Sums are sorted merges that insert missing keys
// and keep entries that cancel to zero.

#include <cstdint>
#include <map>

class ScalarRow : public std::map<int32_t, double> {
public:
    // row += s * other
    void addScaled(const ScalarRow& other, double s);
    void addScaled(const ScalarRow& other, float s) { addScaled(other, static_cast<double>(s)); }
    void addScaled(const ScalarRow& other, int32_t s) { addScaled(other, static_cast<double>(s)); }
    void scale(double s);
};

// Sum of a_k b_k over the keys present in both rows.
double DotScalarRows(const ScalarRow& a, const ScalarRow& b);

class ScalarMatrix : public std::map<int32_t, ScalarRow> {
public:
    // m += s * other, row by row; a missing row is inserted empty first.
    void addScaled(const ScalarMatrix& other, int32_t s);
    // out = m v, keeping only the rows whose product is not exactly 0.
    void multiply(const ScalarRow& v, ScalarRow& out) const;
    // out = sum of v_k * (row k of m) over the keys k present in both.
    void combineRows(const ScalarRow& v, ScalarRow& out) const;
    // m := m p: every row r becomes p.combineRows(r).
    void multiplyRight(const ScalarMatrix& p);
};
