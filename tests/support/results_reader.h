#pragma once

// Reads a binary results file back for the tests: the header, the entity records, the
// reaction lists and the observables trailer. The caller says which optional pieces the
// records hold; the reader fails (ok = false) unless it ends exactly at the file's end.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "elements/vectors.h"

struct ResultsLayout {
    bool stresses = true;           // stress, strain and safety factors in every record
    bool contact_pressures = true;  // a static run always writes them
    bool reactions = true;          // a static run always writes them
    int32_t step_count = -1;        // >= 0: a variable-load file with its step count word
    bool thermal_points = false;    // a thermal stress run: point and temperature first
};

struct EntityResult {
    bool edge = false;
    std::array<float, 4> thermal_point{}; // x, y, z and the temperature of the thermal load file
    std::array<float, 6> stress{};    // xx, xy, xz, yy, yz, zz (surface 1 for shells)
    std::array<float, 6> stress2{};   // shell surface 2
    std::array<float, 6> displacement{}; // translation, then rotation for 6-dof entities
    std::array<float, 6> contact_pressure{};
    std::array<float, 6> strain{};
    std::array<float, 6> strain2{};
    std::array<float, 4> factors{};   // principal, von Mises (3-dof); p1, p2, vm1, vm2 (6-dof)
};

struct ReactionRecord {
    int32_t id;
    std::array<float, 3> force, moment;
};

struct ResultsFile {
    bool ok = false;
    std::string error;
    std::string signature;
    int32_t version = 0, kind = 0;
    uint8_t contact_flag = 0;
    int32_t components = 0;
    int32_t num3Dnodes = 0, num3Dedges = 0, num6Dnodes = 0, num6Dedges = 0;
    std::vector<EntityResult> entities3, entities6;
    std::vector<ReactionRecord> groups, constraints;
    std::vector<std::array<double, 14>> observables;
};

// The reaction of the constraint record `id`; null when the file has none.
const ReactionRecord* ConstraintReaction(const ResultsFile& f, int32_t id);

// The translations of the first `count` 3-dof entities (the vertex nodes come first).
std::vector<Vec3d> EntityDisplacements(const ResultsFile& f, size_t count);

// How far the translations of b are from those of a: the largest |z| of a, and the largest
// difference of a component.
struct DisplacementDifference {
    double largest_z = 0.0;
    double difference = 0.0;
};
DisplacementDifference CompareDisplacements(const std::vector<Vec3d>& a, const std::vector<Vec3d>& b);

// Over the 3-dof entities of two results files of one model: the largest magnitude of any
// component of a field in the reference, and the largest difference of a component from the
// other file's (infinite when the entity counts differ).
struct FieldDifference {
    double largest = 0.0;
    double difference = 0.0;
};
FieldDifference CompareEntityDisplacements(const ResultsFile& reference, const ResultsFile& other);
FieldDifference CompareEntityStresses(const ResultsFile& reference, const ResultsFile& other);

ResultsFile ReadResultsFile(const std::string& path, const ResultsLayout& layout = ResultsLayout());
