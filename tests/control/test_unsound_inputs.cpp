/*
 * Runs the solver as a child process on small models holding a bad, extreme or unused value, and
 * checks how the run ends: its exit status, its printed text and the files in its scratch
 * directory. Helpers start from a sound solid cantilever or a clamped shell plate and change it;
 * tables of named cases feed the parameterized tests, which write the input files, run the program
 * in that directory and look for the expected fatal message. Other tests hold the near side of the
 * limits, where the run must succeed. Where two models must mean the same, each is run in its own
 * directory and the results files are compared byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_run.h"
#include "tests/support/model_writer.h"
#include "tests/support/results_reader.h"
#include "tests/support/test_math.h"

namespace {


// A shell plate of 2 x 2 rectangles clamped along x = 0 under a downward force at x = 1.
ModelFile ClampedPlate()
{
    ModelFile m = PlateMesh(2, 2, 1.0, 1.0).build();
    // The edges are picked by exact equality, which works only as long as the mesh puts their
    // nodes at exactly 0.0 and 1.0; a plate of another length needs the second test below changed
    // with it.
    const std::vector<int32_t> clamped = m.nodesWhere([](const Vec3d& p) { return p.x == 0.0; });
    m.addNodeGroup(1, clamped);
    m.addNodeGroup(2, m.nodesWhere([](const Vec3d& p) { return p.x == 1.0; }));
    // The loads find their nodes by the labels 1 and 2 given to the groups above. The mask 0x3f
    // has six bits set, where the solid's constraints in these tests use 0x7: a shell node has
    // rotations to hold as well as displacements.
    m.loads = {FixedConstraint(1, 1, 0x3f), ForceLoad(2, 2, {0.0, 0.0, -10.0}, true)};
    return m;
}

// One row of the table: the name becomes part of the test's name, the function builds the model,
// and the text is what the fatal message must say.
struct UnsoundModel {
    const char* name;
    // A function and not a finished model, so that the table built at registration stays small and
    // each model is made only when its test runs.
    std::function<ModelFile()> model;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const UnsoundModel& c, std::ostream* os) { *os << c.name; }

class UnsoundModelTest : public ::testing::TestWithParam<UnsoundModel> {};

// Each of these values would reach the results file as NaN, or stop the solver with a text
// that names no input.
TEST_P(UnsoundModelTest, IsFatal13NamingTheRecord)
{
    ScratchDir dir;
    GetParam().model().write(dir.file("m.msh"));
    // The input is named relative to the working directory, and no /out is given, so the results
    // would go to the default name m.out, which the last check looks for.
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:2"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    // Many cases end with the same status 13; only the text shows that the run stopped for the
    // value this case spoilt and not for another one.
    EXPECT_TRUE(PrintedFatal(r.output, 13, GetParam().text)) << r.output;
    EXPECT_EQ(r.output.find("Problem solved"), std::string::npos) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
}

// The edit gets the first material of a fresh cantilever, the one the messages call Material 1.
// What the edit does not touch stays sound, so the message can be traced to the edit.
ModelFile WithMaterial(const std::function<void(ModelMaterial&)>& edit)
{
    ModelFile m = CantileverExample();
    edit(m.materials[0]);
    return m;
}

// Steel with another Poisson ratio, its shear moduli kept.
void SetPoisson(ModelMaterial& mat, double nu)
{
    // All three ratios change together. With equal moduli the determinant of the normal compliance
    // goes with 1 - nu12² - nu13² - nu23² - 2 nu12 nu13 nu23, which for one common nu is (1 + nu)²
    // (1 - 2 nu): it vanishes at 0.5 (1 - 0.75 - 0.25) and at -1 (1 - 3 + 2), the two values the
    // solid cases use.
    for (int i : {MA_NU12, MA_NU13, MA_NU23})
        mat.attrs[i] = ConstantAttr(nu);
}

ModelFile WithForce(const std::function<void(ModelLoad&)>& edit)
{
    ModelFile m = CantileverExample();
    // The cases rely on the order of the cantilever's loads: entry 0 is the constraint of label 1
    // and entry 1 the load of label 2, the label their expected texts name.
    edit(m.loads[1]);
    return m;
}

ModelFile WithThickness(double t)
{
    ModelFile m = ClampedPlate();
    // The group is counted from zero in the message too, hence "shell thickness group 0".
    m.thicknesses[0].thickness = t;
    return m;
}

ModelFile WithBodyLoad(const ModelBodyLoad& b)
{
    ModelFile m = CantileverExample();
    // The assignment replaces the whole list of tagged records, so the body load is the only one
    // and the message can call it body load 0.
    m.tagged = {BodyLoadRecord(b)};
    return m;
}

// Builds the table once, when the tests are registered. The cases outlive this call, so a lambda
// that needs one of its locals must capture it by value, as the two body load cases do.
std::vector<UnsoundModel> UnsoundModels()
{
    ModelBodyLoad gravity;
    gravity.acceleration = {0.0, 0.0, NaN};
    ModelBodyLoad spin;
    spin.kind = 2;
    spin.omega = {0.0, 0.0, 1.0};
    // The spin itself is finite: of the values set here only the centre is bad, so the case fails
    // unless the centre is tested for its own sake.
    spin.centre = {INF, 0.0, 0.0};
    // A row is a name, a builder and the expected text. On the limit for coordinates: 1e30 would
    // fit a float, whose largest value is about 3.4e38, but its square, 1e60, does not.
    return {
        {"node_at_infinity", [] { ModelFile m = CantileverExample(); m.nodes[3].xyz.z = -INF; return m; },
         "Bad coordinate for node 3"},
        // Kept as floats, whose squares must stay finite: a curved or shell model gave NaN.
        {"node_beyond_the_float_range", [] { ModelFile m = CantileverExample(); m.nodes[5].xyz.x = 1e30; return m; },
         "Bad coordinate for node 5"},
        {"shell_node_beyond_the_float_range", [] { ModelFile m = ClampedPlate(); m.nodes[2].xyz.y = -1e30; return m; },
         "Bad coordinate for node 2"},
        {"nan_force", [] { return WithForce([](ModelLoad& l) { l.value.y = NaN; }); },
         "Bad value in the load of label 2"},
        {"infinite_pressure", [] { ModelFile m = CantileverExample(); m.loads[1] = PressureLoad(2, 2, INF); return m; },
         "Bad value in the load of label 2"},
        {"infinite_gradient", [] {
             // The first gradient element must be a number here, since a NaN in that place means
             // that the load has no gradient. The infinite element is the middle one of the second
             // row.
             return WithForce([](ModelLoad& l) {
                 l.has_gradient = true;
                 l.gradient = {1.0, 0.0, 0.0, 0.0, INF, 0.0, 0.0, 0.0, 1.0};
             });
         },
         "Bad value in the load of label 2"},
        {"infinite_gradient_of_a_pressure", [] {
             ModelFile m = CantileverExample();
             m.loads[1] = PressureLoad(2, 2, 1.0e5);
             m.loads[1].has_gradient = true;
             // The infinite element must sit in the second row, elements 3 to 5, because a
             // pressure does not read the other two; moved to another row it would be accepted.
             m.loads[1].gradient = {0.0, 0.0, 0.0, 1.0, -INF, 0.0, 0.0, 0.0, 0.0};
             return m;
         },
         "Bad value in the load of label 2"},
        {"nan_factor_of_a_gradient", [] {
             // The gradient is sound and only its factor is NaN. The flag and the gradient are
             // needed: without a gradient a NaN factor is accepted, as NanGradientMeansNoGradient
             // shows.
             return WithForce([](ModelLoad& l) {
                 l.has_gradient = true;
                 l.gradient = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
                 l.factor = NaN;
             });
         },
         "Bad value in the load of label 2"},
        {"nan_moment_of_a_total_load", [] {
             return WithForce([](ModelLoad& l) {
                 l.file_kind = 5;
                 l.moment = {NaN, 0.0, 0.0};
             });
         },
         "Bad value in the load of label 2"},
        {"nan_axis_of_a_load_system", [] {
             // The expected text speaks of the coordinate system and not of the load's value,
             // which tells this check apart from the one the neighbouring cases meet.
             return WithForce([](ModelLoad& l) {
                 l.cs.code = 3;
                 l.cs.axis2 = {0.0, NaN, 0.0};
             });
         },
         "Bad coordinate system in the load of label 2"},
        {"nan_prescribed_value", [] {
             ModelFile m = CantileverExample();
             // The mask 0x7 covers the first three values, so the NaN in the second place belongs
             // to a direction that is really prescribed.
             m.loads[0] = FixedConstraint(1, 1, 0x7, {0.0, NaN, 0.0, 0.0, 0.0, 0.0});
             return m;
         },
         "Bad prescribed value in the constraint of label 1"},
        {"nan_body_acceleration", [gravity] { return WithBodyLoad(gravity); }, "Bad value in body load 0"},
        {"infinite_spin_centre", [spin] { return WithBodyLoad(spin); }, "Bad value in body load 0"},
        {"nan_cfd_sample", [] {
             ModelFile m = CantileverExample();
             // Takes the first face of the tip, x = 4; the index needs at least one face there, so
             // the case depends on the cantilever's length.
             const int32_t face = m.facesWhere([](const Vec3d& p) { return p.x == 4.0; })[0];
             // The first sample is sound and the second holds the NaN, so the "sample 1" of the
             // message also proves that samples are counted from zero. The three weights of each
             // sample add up to 1.
             m.tagged = {CfdDataRecord(0, {{face, {0.3, 0.3, 0.4}, {4.0, 0.5, 0.5}, 1.0},
                                           {face, {0.2, 0.3, 0.5}, {4.0, 0.5, 0.5}, NaN}})};
             return m;
         },
         "Bad value in sample 1 of CFD data set 0"},
        {"poisson_one_half", [] { return WithMaterial([](ModelMaterial& mat) { SetPoisson(mat, 0.5); }); },
         "Material 1: the elastic constants give a singular stiffness"},
        {"poisson_minus_one", [] { return WithMaterial([](ModelMaterial& mat) { SetPoisson(mat, -1.0); }); },
         "Material 1: the elastic constants give a singular stiffness"},
        {"orthotropic_compliance_not_positive", [] {
             // No single zero is hit here: with equal moduli 1 - nu12² is 1 - 1.44 = -0.44, so the
             // compliance is not positive definite. A check for a vanishing determinant alone
             // would not describe this case.
             return WithMaterial([](ModelMaterial& mat) {
                 mat.attrs[MA_NU12] = ConstantAttr(1.2);
                 mat.attrs[MA_NU13] = ConstantAttr(0.3);
             });
         },
         "Material 1: the elastic constants give a singular stiffness"},
        {"denormal_modulus", [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_E2] = ConstantAttr(5e-324); }); },
         "Material 1: E2 is too small"},
        {"zero_shear_modulus", [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_G12] = ConstantAttr(0.0); }); },
         "Material 1: G12 is not positive"},
        {"negative_zero_shear_modulus",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_G23] = ConstantAttr(-0.0); }); },
         "Material 1: G23 is not positive"},
        {"tiny_shear_modulus",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_G12] = ConstantAttr(1e-308); }); },
         "Material 1: G12 is too small"},
        {"denormal_shear_modulus",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_G13] = ConstantAttr(5e-324); }); },
         "Material 1: G13 is too small"},
        {"yield_strength_beyond_a_float",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_YIELD_STRENGTH] = ConstantAttr(1e308); }); },
         "Material 1: yield strength is too large"},
        {"negative_yield_strength",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_YIELD_STRENGTH] = ConstantAttr(-2.5e8); }); },
         "Material 1: yield strength is negative"},
        {"negative_principal_strength",
         [] { return WithMaterial([](ModelMaterial& mat) { mat.attrs[MA_PRINCIPAL_STRENGTH] = ConstantAttr(-1.0); }); },
         "Material 1: principal strength is negative"},
        {"shell_poisson_minus_one", [] {
             ModelFile m = ClampedPlate();
             // For a shell the plane stress term 1 - nu12² already vanishes at -1, so the message
             // names nu12 and not the elastic constants as a whole.
             SetPoisson(m.materials[0], -1.0);
             return m;
         },
         "Material 1: nu12 gives a singular stiffness"},
        {"shell_nu13_of_ten", [] {
             ModelFile m = ClampedPlate();
             // nu12 keeps its sound value, so the plane stress term passes and the refusal must
             // come from the full set of ratios: 1 - nu13² is 1 - 100.
             m.materials[0].attrs[MA_NU13] = ConstantAttr(10.0);
             return m;
         },
         "Material 1: the elastic constants give a singular stiffness"},
        {"shell_nu13_beyond_overflow", [] {
             ModelFile m = ClampedPlate();
             // The square of 1e308 overflows even a double. The infinities, or the NaN their
             // differences may give, must end in the same refusal as an ordinary bad ratio.
             m.materials[0].attrs[MA_NU13] = ConstantAttr(1e308);
             return m;
         },
         "Material 1: the elastic constants give a singular stiffness"},
        {"shell_nu23_of_minus_two", [] {
             ModelFile m = ClampedPlate();
             // A negative ratio is not wrong by its sign: it is the size that counts, 1 - nu23² =
             // 1 - 4 = -3.
             m.materials[0].attrs[MA_NU23] = ConstantAttr(-2.0);
             return m;
         },
         "Material 1: the elastic constants give a singular stiffness"},
        {"zero_shell_thickness", [] { return WithThickness(0.0); }, "Bad thickness in shell thickness group 0"},
        {"negative_shell_thickness", [] { return WithThickness(-0.01); }, "Bad thickness in shell thickness group 0"},
        {"nan_shell_thickness", [] { return WithThickness(NaN); }, "Bad thickness in shell thickness group 0"},
    };
}

// The last argument turns the case name into the test name. GoogleTest wants these unique and made
// of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Korvath, UnsoundModelTest, ::testing::ValuesIn(UnsoundModels()),
                         [](const ::testing::TestParamInfo<UnsoundModel>& info) { return std::string(info.param.name); });

// The values that are not checked stay what they mean: a NaN first gradient element is a
// load without gradient, and a shell may be as incompressible as plane stress allows.
TEST(UnsoundInputs, NanGradientMeansNoGradient)
{
    ModelFile plain = CantileverExample();
    ModelFile marked = CantileverExample();
    marked.loads[1].has_gradient = true;
    // The NaN in the first place is what marks the gradient as absent. The INF, the further NaNs
    // and the NaN factor are there to show that nothing after the mark has an effect.
    marked.loads[1].gradient = {NaN, INF, 0.0, 0.0, NaN, 0.0, 0.0, 0.0, NaN};
    marked.loads[1].factor = NaN;
    // A directory for each model lets both runs use the same file names and arguments, so the
    // results files can differ only through the models.
    ScratchDir a, b;
    plain.write(a.file("m.msh"));
    marked.write(b.file("m.msh"));
    const ChildResult ra = RunKorvath({"/in:m.msh"}, a.path());
    const ChildResult rb = RunKorvath({"/in:m.msh"}, b.path());
    ASSERT_EQ(ra.status, 0) << ra.output;
    ASSERT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(ReadWholeFile(a.file("m.out")), ReadWholeFile(b.file("m.out")));
}

// A pressure varies by the second gradient row alone: what the other rows hold is not read.
TEST(UnsoundInputs, PressureGradientRowsItDoesNotUseAreNotTested)
{
    ModelFile m = CantileverExample();
    m.loads[1] = PressureLoad(2, 2, 1.0e5);
    m.loads[1].has_gradient = true;
    // By rows this is {0, NaN, INF}, {1e4, 0, 0}, {NaN, 0, -INF}. The first element is
    // deliberately a number: a NaN there would mean no gradient at all, and the unused rows would
    // not be put to the test.
    m.loads[1].gradient = {0.0, NaN, INF, 1.0e4, 0.0, 0.0, NaN, 0.0, -INF};
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(UnsoundInputs, ShellOfPoissonOneHalfSolves)
{
    ModelFile m = ClampedPlate();
    // The ratio that makes a solid's compliance singular leaves the plane stress term at 1 - 0.25
    // = 0.75, well away from zero.
    SetPoisson(m.materials[0], 0.5);
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
}

// Ratios that differ but give a sound compliance are a shell's to have.
TEST(UnsoundInputs, ShellOfSoundOrthotropicRatiosSolves)
{
    ModelFile m = ClampedPlate();
    // nu12 stays as it is. With a nu12 of 0.3, for example, and equal moduli, the determinant term
    // is 1 - 0.09 - 0.04 - 0.0625 - 0.03 = 0.7775, which is positive.
    m.materials[0].attrs[MA_NU13] = ConstantAttr(0.2);
    m.materials[0].attrs[MA_NU23] = ConstantAttr(0.25);
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(UnsoundInputs, NanTemperatureOfTheThermalFileNamesTheEntity)
{
    const ModelFile m = CantileverExample();
    for (const bool edge : {false, true}) {
        // Made anew in each pass, so the NaN of the node case is not still there in the edge case.
        // The indexes 5 and 7 differ so that the message cannot name the right number for the
        // wrong kind of entity.
        ThermalLoadFile t = UniformThermalLoad(m, 80.0f);
        (edge ? t.edges[5] : t.nodes[7])[3] = std::numeric_limits<float>::quiet_NaN();
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        WriteTextFile(dir.file("t.res"), t.bytes());
        const ChildResult r = RunKorvath({"/in:m.msh", "/thermal:t.res"}, dir.path());
        // A bad thermal load file has its own fatal number, 33, apart from the 13 of a bad model.
        EXPECT_EQ(r.status, FatalStatus(33)) << r.output;
        const std::string text = edge ? "Bad temperature of edge 5 in the thermal load file"
                                      : "Bad temperature of node 7 in the thermal load file";
        EXPECT_TRUE(PrintedFatal(r.output, 33, text)) << r.output;
        ExpectNothingLeftByFatal(dir, "m.out");
    }
}

// Values the reader takes can still overflow the float right-hand side: the run ends before
// the solve, and the results file is never written.
TEST(UnsoundInputs, OverflowingLoadIsFatal13BeforeTheSolve)
{
    ModelFile m = CantileverExample();
    // A finite double, so the reader's test for NaN and infinity lets it through; it is far above
    // the 3.4e38 a float can hold.
    m.loads[1] = ForceLoad(2, 2, {0.0, 0.0, -1.0e308}, false);
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    // This text belongs to a later stage of the run; its absence shows that the run stopped early
    // and did not merely fail at the end.
    EXPECT_EQ(r.output.find("Computing reaction forces"), std::string::npos) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "The loads of the model give a load that is not finite")) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
}

// The largest strength a float holds over the cantilever's stresses gives factors no float
// holds: they are as safe as no stress is, the largest float.
TEST(UnsoundInputs, SafetyFactorsOfAHugeStrengthStayFloats)
{
    const ModelFile m = WithMaterial([](ModelMaterial& mat) {
        // Just below the largest float, about 3.4e38, so the strengths are accepted where the
        // 1e308 of the table is too large.
        mat.attrs[MA_YIELD_STRENGTH] = ConstantAttr(3e38);
        mat.attrs[MA_PRINCIPAL_STRENGTH] = ConstantAttr(3e38);
    });
    const SolvedRun run = Solve(m, {"/p:1"});
    ASSERT_TRUE(run.results.ok) << run.results.error;
    for (const EntityResult& e : run.results.entities3)
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(std::isfinite(e.factors[k]));
            // The bound leaves room for real stresses: 3e38 over a stress of 3e8 is still 1e30. It
            // also catches a factor that was set to zero or to some small default instead of the
            // largest float.
            EXPECT_GT(e.factors[k], 1e30f);
        }
}

// The results file holds floats: a uniform field a float cannot hold is refused before it
// is written, on solids as on shells.
TEST(UnsoundInputs, UniformFieldBeyondAFloatIsFatalNamingTheEntity)
{
    for (const bool shells : {false, true}) {
        ModelFile m = shells ? ClampedPlate() : CantileverExample();
        // 1e300 is finite as a double and becomes infinite only as a float, so this fails on the
        // way to the results file, with status 1 and the entity's name, and not as a bad value of
        // the model.
        m.tagged = {UniformFieldRecord({0.0, 1e300, 0.0})};
        ScratchDir dir;
        m.write(dir.file("m.msh"));
        const ChildResult r = RunKorvath({"/in:m.msh"}, dir.path());
        EXPECT_EQ(r.status, FatalStatus(1)) << r.output;
        EXPECT_TRUE(PrintedFatal(r.output, 1, "The displacement of node 0 is not a finite number")) << r.output;
        ExpectNothingLeftByFatal(dir, "m.out");
    }
}

// One row of the collision table: the arguments of the run and the message expected. The message
// quotes the paths as they were typed, such as ./m.msh, even though the files are compared by what
// they refer to.
struct PathCollision {
    const char* name;
    std::vector<std::string> args;
    std::string text;
};

void PrintTo(const PathCollision& c, std::ostream* os) { *os << c.name; }

class PathCollisionTest : public ::testing::TestWithParam<PathCollision> {};

// Every input is still as it was: nothing was opened for writing before the check.
TEST_P(PathCollisionTest, IsFatal31AndKeepsTheInputs)
{
    ScratchDir dir;
    const ModelFile m = CantileverExample();
    m.write(dir.file("m.msh"));
    // The contents are kept before the run, since comparing them afterwards is what shows that no
    // input was truncated or written over.
    const std::string model = ReadWholeFile(dir.file("m.msh"));
    const std::string thermal = UniformThermalLoad(m, 20.0f).bytes();
    WriteTextFile(dir.file("t.res"), thermal);
    WriteTextFile(dir.file("d.bin"), "displacements");
    // Both link targets are relative and so are resolved in the scratch directory itself. The
    // second may point to a file that does not exist, as symlink does not look at its target. The
    // checks stop the test if a link is missing, because the cases about links would then test
    // something else.
    ASSERT_EQ(symlink("m.msh", dir.file("link.msh").c_str()), 0);
    ASSERT_EQ(symlink("res.out", dir.file("link.out").c_str()), 0);
    const ChildResult r = RunKorvath(GetParam().args, dir.path());
    EXPECT_EQ(r.status, FatalStatus(31)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 31, GetParam().text)) << r.output;
    EXPECT_EQ(ReadWholeFile(dir.file("m.msh")), model);
    EXPECT_EQ(ReadWholeFile(dir.file("t.res")), thermal);
    EXPECT_EQ(ReadWholeFile(dir.file("d.bin")), "displacements");
    // No output either: the check comes before the first is opened.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.bin", "link.msh", "link.out", "m.msh", "t.res"}));
}

// The rows cover the ways two names can meet in one file: the same spelling, a leading "./", a
// link to a file that exists, a link to one that does not, and a default output name that was
// never typed.
INSTANTIATE_TEST_SUITE_P(
    Korvath, PathCollisionTest,
    ::testing::Values(
        PathCollision{"output_is_the_model", {"/in:m.msh", "/out:m.msh"},
                      "Can not use the same file for the output and the input model: m.msh and m.msh"},
        PathCollision{"log_is_the_model", {"/in:m.msh", "/log:m.msh"},
                      "Can not use the same file for the log and the input model: m.msh and m.msh"},
        PathCollision{"log_links_to_the_model", {"/log:link.msh", "/in:m.msh"},
                      "Can not use the same file for the log and the input model: link.msh and m.msh"},
        PathCollision{"xml_log_is_the_model", {"/xmlLog:./m.msh", "/in:m.msh"},
                      "Can not use the same file for the XML log and the input model: ./m.msh and m.msh"},
        PathCollision{"log_is_the_thermal_file", {"/in:m.msh", "/thermal:t.res", "/log:t.res"},
                      "Can not use the same file for the log and the thermal load input: t.res and t.res"},
        PathCollision{"output_is_the_displacement_file", {"/in:m.msh", "/importdisp:d.bin", "/out:d.bin"},
                      "Can not use the same file for the output and the external displacements: d.bin and d.bin"},
        PathCollision{"xml_log_is_the_displacement_file", {"/in:m.msh", "/subtractdisp:d.bin", "/xmlLog:d.bin"},
                      "Can not use the same file for the XML log and the external displacements: d.bin and d.bin"},
        PathCollision{"log_is_the_output", {"/in:m.msh", "/out:x.out", "/log:x.out"},
                      "Can not use the same file for the output and the log: x.out and x.out"},
        PathCollision{"xml_log_is_the_output_by_its_folder", {"/in:m.msh", "/out:x.out", "/xmlLog:./x.out"},
                      "Can not use the same file for the output and the XML log: x.out and ./x.out"},
        // link.out points to res.out, which is not made yet.
        PathCollision{"output_links_to_the_log_yet_to_be_made", {"/in:m.msh", "/out:link.out", "/log:res.out"},
                      "Can not use the same file for the output and the log: link.out and res.out"},
        PathCollision{"xml_log_is_the_log", {"/in:m.msh", "/log:y", "/xmlLog:y"},
                      "Can not use the same file for the log and the XML log: y and y"},
        PathCollision{"status_report_is_the_default_output", {"/in:m.msh", "/statusreport:m.out"},
                      "Can not use the same file for the output and the status report: m.out and m.out"},
        PathCollision{"status_report_is_the_model", {"/statusreport:m.msh", "/in:m.msh"},
                      "Can not use the same file for the status report and the input model: m.msh and m.msh"},
        PathCollision{"status_report_is_the_thermal_file", {"/in:m.msh", "/thermal:t.res", "/statusreport:./t.res"},
                      "Can not use the same file for the status report and the thermal load input: ./t.res and t.res"}),
    [](const ::testing::TestParamInfo<PathCollision>& info) { return std::string(info.param.name); });

TEST(UnsoundInputs, LogGoesToItsFileOnceThePathsPass)
{
    ScratchDir dir;
    CantileverExample().write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/log:run.log"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // With /log the text goes to the file alone, so nothing may be left on the child's own output.
    EXPECT_EQ(r.output, "");
    const std::string log = ReadWholeFile(dir.file("run.log"));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // log begins with the program's name.
    EXPECT_EQ(log.rfind("Korvath: ", 0), 0u) << log;
    EXPECT_NE(log.find("Problem solved"), std::string::npos) << log;
}

// Face-group records that name the same faces again add nothing: the loads are those of one
// record (what the run costs then is bench_repeated_groups').
TEST(UnsoundInputs, RepeatedFaceGroupsCostWhatOneCosts)
{
    ModelFile once = CantileverExample();
    ModelFile repeated = once;
    std::vector<ModelRange> loaded;
    // The ranges are copied into a vector of their own; inserting a vector's elements into itself
    // would use iterators that its growth makes invalid.
    for (const ModelRange& g : once.face_groups)
        if (g.label == 2)
            loaded.push_back(g);
    for (int i = 0; i < 2000; ++i)
        repeated.face_groups.insert(repeated.face_groups.end(), loaded.begin(), loaded.end());
    // A range over all faces under the fixed label, many times: each pair counts once.
    for (int i = 0; i < 2000; ++i)
        repeated.face_groups.push_back({3, 1, static_cast<int32_t>(once.faces.size())});
    // The reference model gets the wide range once, so both models name the same pairs of label
    // and face and differ only in how often. Ranges count faces from 1 and include the last.
    once.face_groups.push_back({3, 1, static_cast<int32_t>(once.faces.size())});
    ScratchDir a, b;
    once.write(a.file("m.msh"));
    repeated.write(b.file("m.msh"));
    const ChildResult ra = RunKorvath({"/in:m.msh"}, a.path());
    const ChildResult rb = RunKorvath({"/in:m.msh"}, b.path());
    ASSERT_EQ(ra.status, 0) << ra.output;
    ASSERT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(ReadWholeFile(a.file("m.out")), ReadWholeFile(b.file("m.out")));
}

// Face groups under labels that no load, fix, material or record names add nothing: the run
// and its results are those of the model without them, and it holds no pairs for them.
TEST(UnsoundInputs, FaceGroupsOfUnusedLabelsAreDropped)
{
    const ModelFile plain = CantileverExample();
    ModelFile grouped = plain;
    // The labels run from 100 to 2099, clear of those the cantilever's loads use, and each range
    // spans all faces.
    for (int32_t i = 0; i < 2000; ++i)
        grouped.face_groups.push_back({100 + i, 1, static_cast<int32_t>(plain.faces.size())});
    ScratchDir a, b;
    plain.write(a.file("m.msh"));
    grouped.write(b.file("m.msh"));
    const ChildResult ra = RunKorvath({"/in:m.msh"}, a.path());
    const ChildResult rb = RunKorvath({"/in:m.msh"}, b.path());
    ASSERT_EQ(ra.status, 0) << ra.output;
    ASSERT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(ReadWholeFile(a.file("m.out")), ReadWholeFile(b.file("m.out")));
    // Equal results would not reveal pairs that are stored and then ignored, so the peak memory is
    // compared too: kept pairs would number 2000 times the face count. The 20 MB allowed are for
    // ordinary variation between runs.
    EXPECT_LT(rb.peak_kb, ra.peak_kb + 20 * 1024) << ra.peak_kb;
}

} // namespace

// The parameter is the level passed as /p.
class OverflowingPrescribedMotion : public ::testing::TestWithParam<int> {};

// The tip face of the unloaded cantilever moved by 1e29: the product with the stiffness is far
// beyond the float range, which must end every level's run before the solve.
TEST_P(OverflowingPrescribedMotion, IsFatal13AtEveryLevel)
{
    ModelFile m = CantileverExample();
    // Replaces the force, while the clamp in entry 0 stays. The mask 0x4 has only its third bit
    // set, matching the third value. 1e29 fits a float by itself, but times a steel modulus of
    // about 2e11 it is of the order of 2e40, above the 3.4e38 limit.
    m.loads[1] = FixedConstraint(2, 2, 0x4, {0.0, 0.0, 1e29, 0.0, 0.0, 0.0});
    ScratchDir dir;
    m.write(dir.file("m.msh"));
    const ChildResult r = RunKorvath({"/in:m.msh", "/p:" + std::to_string(GetParam())}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "The loads of the model give a load that is not finite")) << r.output;
    ExpectNothingLeftByFatal(dir, "m.out");
}

INSTANTIATE_TEST_SUITE_P(Korvath, OverflowingPrescribedMotion, ::testing::Values(1, 2, 3, 4));
