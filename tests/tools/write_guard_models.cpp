// Writes the fixed set of models that scripts/compare_runs.sh solves with two builds, one folder
// per case, and the runs of each case into runs.txt: a line "case program options..." per run,
// the runs of a case in the order they depend on each other. Every run uses two threads, so
// that the two builds' numbers may be compared bit for bit.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/cantilever_models.h"
#include "tests/support/model_writer.h"
#include "tests/support/pressed_blocks.h"
#include "tests/support/quarter_cylinder.h"
#include "tests/support/ring_mesh.h"

namespace {

constexpr double REFERENCE_TEMPERATURE = 20.0;

struct GuardRun {
    const char* program; // "Korvath" or "Marrun"
    std::vector<std::string> options;
};

struct GuardCase {
    std::string name;
    ModelFile model;
    std::vector<GuardRun> runs;
    std::string thermal; // the bytes of t.res, when a run reads it
};

// The quarter cylinder in steel of the reference temperature: curved fixes with a pressure.
ModelFile HeatableQuarterCylinder()
{
    ModelFile m = QuarterCylinder();
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    return m;
}

// Heated by 100 degrees above the reference and by 50 per unit of x on top.
std::string GradedHeating(const ModelFile& m)
{
    ThermalLoadFile t = UniformThermalLoad(m, 0.0f);
    for (auto* records : {&t.nodes, &t.edges})
        for (std::array<float, 4>& r : *records)
            r[3] = static_cast<float>(REFERENCE_TEMPERATURE + 100.0 + 50.0 * r[0]);
    return t.bytes();
}

// A bar of 3 x 1 x 1 heated by 20 degrees, held on x = 0, y = 0 and z = 0 in their normal
// directions and on x = 3 along x.
ModelFile ClampedHeatedBar()
{
    ModelFile m = BoxMesh(3, 1, 1, {3.0, 1.0, 1.0}).build();
    m.materials = {SteelMaterial(1)};
    m.materials[0].attrs[MA_ALPHA_OFFSET] = ConstantAttr(REFERENCE_TEMPERATURE);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.y == 0.0; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.x == 3.0; }));
    m.loads = {FixedConstraint(1, 1, 0x1), FixedConstraint(2, 2, 0x2), FixedConstraint(3, 3, 0x4),
               FixedConstraint(4, 4, 0x1)};
    return m;
}

// The unit square plate of 4 x 4 cells of shells, clamped round its edge, under a pressure.
ModelFile ClampedPlate()
{
    ModelFile m = PlateMesh(4, 4, 1.0, 1.0).build();
    m.addNodeGroup(1, m.nodesWhere([](const Vec3d& x) { return x.x == 0.0 || x.y == 0.0 || x.x == 1.0 || x.y == 1.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d&) { return true; }));
    m.loads = {FixedConstraint(1, 1, 0x3f), PressureLoad(2, 2, 1.0e3)};
    return m;
}

// The skinned cantilever (whole: solids and shells on shared nodes; cut: bonded by node and
// edge contacts) pushed sideways at its top.
ModelFile PushedSkinnedCantilever(bool cut)
{
    ModelFile m = SkinnedCantilever(cut);
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == CANTILEVER_LENGTH; }));
    m.loads.push_back(ForceLoad(2, 2, {0.0, 1.0e3, 0.0}, true));
    return m;
}

// Two boxes on the plane z = 1 joined by a bonded (0) or spring (6) pair; the base fixed at
// its bottom, the upper box pushed down and sideways at its top.
ModelFile PressedBoxes(uint8_t type, int32_t lower, int32_t upper)
{
    ModelContactPair pair;
    pair.type = type;
    if (type == 6) {
        pair.normals = {Vec3d{0.0, 0.0, 1.0}, Vec3d{0.0, 0.0, -1.0}};
        pair.stiffness = {1.0e8, 5.0e7};
    }
    ModelFile m = TwoBoxesWithPair(lower, upper, pair, nullptr, 1.0, 2);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {2.0e4, 0.0, -1.0e5}, true)};
    return m;
}

// Two boxes joined by a separating pair, each held at its far end, the upper one pulled up on
// its side next to the interface: the pair opens.
ModelFile PulledBoxes()
{
    ModelFile m = TwoBoxesWithPair(1, 1, SeparatingPairAlongZ(), nullptr, 1.0, 2);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.addFaceGroup(3, m.facesWhere([](const Vec3d& p) { return p.x == 0.0 && p.z >= 1.0 && p.z <= 1.5; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x7), ForceLoad(3, 3, {0.0, 0.0, 1.0e5}, true)};
    return m;
}

// A box of 4 x 1 x 1 clamped at x = 0, its top loaded along z, a pin under its free end.
ModelFile PinnedCantilever(double load_z)
{
    ModelFile m = BoxMesh(4, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 1.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, load_z}, true)};
    m.tagged.push_back(PinContactsRecord({ModelPin{{1.9f, 0.5f, 0.0f}, 1}}));
    return m;
}

// The cantilever of 2 x 2 x 20 hexahedra clamped at its foot.
ModelFile ClampedCantilever()
{
    ModelBuilder b;
    AddBoxMesh(b, 2, 2, 20, {0.0, 0.0, 0.0}, {CANTILEVER_SIDE, CANTILEVER_SIDE, CANTILEVER_LENGTH});
    ModelFile m = b.build();
    ClampTheFoot(m);
    return m;
}

// A column of 5 x 1 x 1 m clamped at x = 0 and pressed by 1 MN at x = 5.
ModelFile PressedColumn()
{
    ModelFile m = BoxMesh(10, 2, 2, {5.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 5.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {-1.0e6, 0.0, 0.0}, true)};
    return m;
}

// A beam clamped at x = 0 whose other end moves along z: a Korvath child solves the motion.
ModelFile BeamOfAMovingEnd()
{
    ModelFile m = BoxMesh(4, 1, 1, {4.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 4.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), FixedConstraint(2, 2, 0x4, {0.0, 0.0, 1.0e-3})};
    return m;
}

// The clamped cantilever whose clamp moves along x, under a body acceleration.
ModelFile ShakenCantilever()
{
    ModelFile m = ClampedCantilever();
    m.loads = {FixedConstraint(1, 1, 0x7, {1.0, 0.0, 0.0})};
    ModelBodyLoad a;
    a.complement = true;
    a.acceleration = {0.0, -1.0, 0.0};
    m.tagged.push_back(BodyLoadRecord(a));
    return m;
}

std::vector<std::string> With(std::vector<std::string> options)
{
    options.insert(options.begin(), {"/in:m.msh", "/omp:2"});
    return options;
}

std::vector<GuardCase> GuardCases()
{
    std::vector<GuardCase> cases;
    for (int p = 1; p <= 4; ++p) {
        GuardCase c{"curved_thermal_p" + std::to_string(p), HeatableQuarterCylinder(), {}, {}};
        c.thermal = GradedHeating(c.model);
        c.runs = {{"Korvath", With({"/p:" + std::to_string(p), "/thermal:t.res"})}};
        cases.push_back(c);
    }
    cases.push_back({"curved_whole_system", HeatableQuarterCylinder(), {{"Korvath", With({"/p:2", "/solveRM"})}}, {}});
    cases.push_back({"curved_increments", HeatableQuarterCylinder(),
                     {{"Korvath", With({"/p:2", "/epsCG:1e-8", "/nloadsteps:1", "/epsNL:1e-4"})}}, {}});
    cases.push_back({"ring_p4", PressurisedRing(2, 8, 1, 1.0, 2.0, 0.5, 1.0e7, 2.1e11, 0.3).model,
                     {{"Korvath", With({"/p:4"})}}, {}});
    {
        GuardCase c{"thermal_increments", ClampedHeatedBar(), {}, {}};
        ThermalLoadFile t = UniformThermalLoad(c.model, static_cast<float>(REFERENCE_TEMPERATURE + 20.0));
        c.thermal = t.bytes();
        c.runs = {{"Korvath", With({"/p:2", "/thermal:t.res", "/nloadsteps:2", "/epsNL:1e-6"})}};
        cases.push_back(c);
    }
    cases.push_back({"shell_plate", ClampedPlate(), {{"Korvath", With({"/p:3"})}}, {}});
    cases.push_back({"mixed_skinned", PushedSkinnedCantilever(false), {{"Korvath", With({"/p:3"})}}, {}});
    cases.push_back({"bonded_nodes_mixed", PushedSkinnedCantilever(true), {{"Korvath", With({"/p:2"})}}, {}});
    cases.push_back({"bonded_pair", PressedBoxes(0, 2, 3), {{"Korvath", With({"/p:2"})}}, {}});
    cases.push_back({"separating_pressed", PressedNonMatchingBlocks(), {{"Korvath", With({"/p:2"})}}, {}});
    cases.push_back({"separating_pulled", PulledBoxes(), {{"Korvath", With({"/p:1"})}}, {}});
    cases.push_back({"spring_pair", PressedBoxes(6, 1, 1), {{"Korvath", With({"/p:2"})}}, {}});
    cases.push_back({"spring_increments", PressedBoxes(6, 1, 1),
                     {{"Korvath", With({"/p:1", "/nloadsteps:2", "/epsNL:1e-6"})}}, {}});
    cases.push_back({"pin_lifted", PinnedCantilever(1.0e6), {{"Korvath", With({"/p:1", "/epsCG:1e-10"})}}, {}});
    cases.push_back({"pin_increments", PinnedCantilever(-1.0e6),
                     {{"Korvath", With({"/p:2", "/epsCG:1e-10", "/nloadsteps:2", "/epsNL:1e-6"})}}, {}});
    cases.push_back({"modal", ClampedCantilever(), {{"Marrun", With({"/f:4"})}}, {}});
    cases.push_back({"modal_shell", ClampedPlate(), {{"Marrun", With({"/f:3"})}}, {}});
    cases.push_back({"modal_bonded_mixed", SkinnedCantilever(true), {{"Marrun", With({"/f:3"})}}, {}});
    cases.push_back({"buckling", PressedColumn(),
                     {{"Korvath", With({"/out:static.out"})}, {"Marrun", With({"/buckling:static.out", "/f:2"})}},
                     {}});
    cases.push_back({"fr_korvath_child", BeamOfAMovingEnd(), {{"Marrun", With({"/FR", "/f:2"})}}, {}});
    cases.push_back({"fr_base_excitation", ShakenCantilever(), {{"Marrun", With({"/FR", "/f:4"})}}, {}});
    return cases;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

void MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make the folder " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_guard_models <folder>\n");
        return 2;
    }
    try {
        const std::string root = argv[1];
        MakeFolder(root);
        std::string runs;
        for (const GuardCase& c : GuardCases()) {
            const std::string folder = root + "/" + c.name;
            MakeFolder(folder);
            c.model.write(folder + "/m.msh");
            if (!c.thermal.empty())
                WriteFile(folder + "/t.res", c.thermal);
            for (const GuardRun& r : c.runs) {
                runs += c.name + " " + r.program;
                for (const std::string& o : r.options)
                    runs += " " + o;
                runs += "\n";
            }
        }
        WriteFile(root + "/runs.txt", runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
