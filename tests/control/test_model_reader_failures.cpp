/*
 * Runs the program in a child process on damaged or extreme model files and checks how the run
 * ends: its exit status, the fatal text it prints and, where a file claims or names large numbers,
 * its peak memory. Most tests start from the cantilever example, change it and pass its bytes to
 * RunOnBytes, which writes them to a scratch directory and starts the child there. A change to the
 * lists of the ModelFile keeps the header counts in step with the records, while a change to the
 * serialized bytes makes a count disagree with what follows it. Each test builds its own model, so
 * no case depends on another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"
#include "tests/support/test_math.h"

namespace {

// Takes the options by value because the input option is inserted in front of them. The scratch
// directory lives until the return, so its entries can still be listed after the child has ended.
// The check in the loop is an EXPECT because gtest's ASSERT macros compile only in functions that
// return void.
ChildResult RunOnBytes(const std::string& bytes, std::vector<std::string> options = {})
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    options.insert(options.begin(), "/in:model.msh");
    // The input is named without a directory, so the child has to run inside the scratch directory
    // to find it. In the loop below, rfind with position 0 can match only at the very start of a
    // name, which makes it a prefix test.
    ChildResult r = RunKorvath(options, dir.path());
    // The work file goes with the run, whatever way it ends.
    for (const std::string& name : dir.entries())
        EXPECT_EQ(name.rfind("Zel", 0), std::string::npos) << name;
    return r;
}

// The number of leading bytes to keep of the example. The name becomes part of the test name, so
// it may hold only letters, digits and underscores.
struct Cut {
    std::string name;
    size_t length;
};

// Gives two cuts for a section, one right at its end and one a byte short of it, besides the empty
// file. With sections ending at 100 and 250 in a file of 250 bytes the lengths are 0, 100, 99 and
// 249.
std::vector<Cut> TruncationCuts()
{
    const ModelFile example = CantileverExample();
    const size_t size = example.bytes().size();
    std::vector<Cut> cuts = {{"empty", 0}};
    for (const auto& [section, end] : example.sectionEnds()) {
        // The end of the last section is the end of the file. A cut there would leave the complete
        // model, which reads successfully.
        if (end < size)
            cuts.push_back({"after_" + section, end});
        cuts.push_back({"inside_" + section, end - 1});
    }
    return cuts;
}

// gtest finds this overload by argument-dependent lookup and prints the name in its messages;
// without it a parameter is shown as a dump of its raw bytes. The PrintTo functions further down
// serve their own types in the same way.
void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class TruncationTest : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncationTest, EndsWithFatal13AndNoText)
{
    // The lengths were computed from another instance of the example, so the example must
    // serialize to the same bytes each time it is built.
    const std::string bytes = CantileverExample().bytes().substr(0, GetParam().length);
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Example, TruncationTest, ::testing::ValuesIn(TruncationCuts()),
                         [](const ::testing::TestParamInfo<Cut>& info) { return info.param.name; });

// The counterpart of the truncation cases: the same bytes uncut must end with status 0, which ties
// the failures above to the cut and not to the example itself.
TEST(ModelReaderFailure, TheWholeExampleReads)
{
    const ChildResult r = RunOnBytes(CantileverExample().bytes());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("nSolidElems = 192"), std::string::npos) << r.output;
}

TEST(ModelReaderFailure, ZeroElementsStopsBeforeTheNodes)
{
    // Header only: the check must come before any node is read, or the end of the file
    // would give the plain fatal 13.
    ModelFile file = CantileverExample();
    // The writer takes the header counts from its lists, so an empty list gives an element count
    // of zero. The example holds no shells that could make up for the missing solids.
    file.solids.clear();
    // The header is the first section, so its end offset is also its length.
    const std::string header = file.bytes().substr(0, file.sectionEnds().front().second);
    const ChildResult r = RunOnBytes(header);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Zero nodes, edges or elems")) << r.output;
    EXPECT_EQ(r.output.find("model_type"), std::string::npos) << r.output;
}

TEST(ModelReaderFailure, NanCoordinateNamesTheNode)
{
    ModelFile file = CantileverExample();
    // Only y is NaN while x and z stay finite, so a check that looks at a single coordinate such
    // as x would let this node through.
    file.nodes[0].xyz.y = std::numeric_limits<double>::quiet_NaN();
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Bad coordinate for node 0")) << r.output;
}

TEST(ModelReaderFailure, NanCoordinateOfAMidSideNode)
{
    ModelFile file = CantileverExample();
    // curveEdge returns the number of the mid-side node it adds, which is the number the message
    // has to give.
    const int32_t mid = file.curveEdge(0, {std::numeric_limits<double>::quiet_NaN(), 0, 0});
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Bad coordinate for node " + std::to_string(mid))) << r.output;
}

// One damaged model: the edit is applied to a fresh example, and the text is what the fatal
// message must contain. std::function lets the edits carry captured values.
struct BadFile {
    std::string name;
    std::function<void(ModelFile&)> edit;
    std::string text;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class BadReferenceTest : public ::testing::TestWithParam<BadFile> {};

// A count or a reference outside its table would write or read outside the model arrays.
TEST_P(BadReferenceTest, IsFatal13WithItsText)
{
    ModelFile file = CantileverExample();
    GetParam().edit(file);
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, GetParam().text)) << r.output;
}

// References in the model count from one, while the messages count records from zero: faces[5] is
// "face 5", but its edges may be 1 up to the number of edges. References to edges and faces also
// carry a sign for the direction, so the negative side has its own limit: with 10 edges, 11, 0 and
// -11 are all bad.
std::vector<BadFile> BadFiles()
{
    // The negation of this value does not fit in int32, so a range check that takes the absolute
    // value first would overflow. It is captured by value below because the lambdas outlive this
    // function.
    const int32_t int_min = std::numeric_limits<int32_t>::min();
    return {
        {"edge_end_zero", [](ModelFile& f) { f.edges[3].first = 0; }, "Bad node reference in edge 3"},
        {"edge_end_past_nodes",
         [](ModelFile& f) { f.edges[4].second = static_cast<int32_t>(f.nodes.size()) + 1; },
         "Bad node reference in edge 4"},
        {"edge_end_is_mid_node",
         [](ModelFile& f) {
             // The mid-side node made here is numbered right after the nodes of the list, so with
             // 50 nodes it is 51. That number exists in this model, unlike in the case above, but
             // an edge may not end at a mid-side node.
             f.curveEdge(0, {0.1, 0.1, 0.1});
             f.edges[2].second = static_cast<int32_t>(f.nodes.size()) + 1;
         },
         "Bad node reference in edge 2"},
        {"mid_node_past_table",
         [](ModelFile& f) {
             // One mid-side node makes the number of nodes plus one the last valid reference, so
             // plus two is the first one past the table.
             f.curveEdge(1, {0.1, 0.1, 0.1});
             f.edges[1].curve[1] = static_cast<int32_t>(f.nodes.size()) + 2;
         },
         "Bad mid-side node reference in edge 1"},
        {"mid_node_negative", [](ModelFile& f) {
             // The flag is set by hand instead of through curveEdge, so the edge is curved without
             // a mid-side node having been added.
             f.edges[6].curved = true;
             f.edges[6].curve[1] = -1;
         },
         "Bad mid-side node reference in edge 6"},
        {"face_edge_zero", [](ModelFile& f) { f.faces[2].edges[1] = 0; }, "Bad edge reference in face 2"},
        {"face_edge_past_edges",
         [](ModelFile& f) { f.faces[5].edges[2] = static_cast<int32_t>(f.edges.size()) + 1; },
         "Bad edge reference in face 5"},
        {"face_edge_below_edges",
         [](ModelFile& f) { f.faces[5].edges[0] = -static_cast<int32_t>(f.edges.size()) - 1; },
         "Bad edge reference in face 5"},
        {"face_edge_int_min", [int_min](ModelFile& f) { f.faces[0].edges[0] = int_min; },
         "Bad edge reference in face 0"},
        // Another edge in the middle of a run leaves a gap on both sides of it: the element
        // records would build an element one node short.
        {"face_edges_do_not_close",
         [](ModelFile& f) { f.faces[4].edges[1] = static_cast<int32_t>(f.edges.size()); },
         "The edges of face 4 do not close"},
        {"face_edge_reversed", [](ModelFile& f) { f.faces[3].edges[2] = -f.faces[3].edges[2]; },
         "The edges of face 3 do not close"},
        {"solid_face_zero", [](ModelFile& f) { f.solids[7].faces[3] = 0; }, "Bad face reference in solid element 7"},
        {"solid_face_past_faces",
         [](ModelFile& f) { f.solids[9].faces[0] = static_cast<int32_t>(f.faces.size()) + 1; },
         "Bad face reference in solid element 9"},
        {"solid_face_int_min", [int_min](ModelFile& f) { f.solids[0].faces[2] = int_min; },
         "Bad face reference in solid element 0"},
        {"shell_face_below_faces",
         [](ModelFile& f) { f.shells.push_back({-static_cast<int32_t>(f.faces.size()) - 1, 1}); },
         "Bad face reference in shell element 0"},
        {"shell_face_zero", [](ModelFile& f) { f.shells.push_back({0, 1}); }, "Bad face reference in shell element 0"},
        {"inconsistent_faces",
         [](ModelFile& f) {
             // A face from the far end of the box shares no edge with element 5.
             f.solids[5].faces[1] = f.solids.back().faces[0];
         },
         "Faces of solid element 5 do not share their edges"},
    };
}

INSTANTIATE_TEST_SUITE_P(Records, BadReferenceTest, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// Counts in the header are written by the writer from its lists; a negative one needs the
// bytes edited directly.
TEST(ModelReaderFailure, NegativeHeaderCount)
{
    // The header counts are four-byte integers at fixed offsets. The tests here use 4 for the
    // nodes, 8 for the mid-side nodes, 16 for the faces, 20 for the solid elements and 24 for the
    // shells. Overwriting one in place leaves the records after it as they were.
    std::string bytes = CantileverExample().bytes();
    const int32_t minus_one = -1;
    std::memcpy(&bytes[8], &minus_one, 4); // nMidNodes
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Negative count in the model header")) << r.output;
}

TEST(ModelReaderFailure, NegativeCountInTheCountsBlock)
{
    const ModelFile file = CantileverExample();
    std::string bytes = file.bytes();
    size_t counts_end = 0;
    for (const auto& [section, end] : file.sectionEnds())
        if (section == "counts")
            counts_end = end;
    const int32_t minus_one = -1;
    // Counts in this block are addressed back from its end, four bytes each: the materials at 4
    // bytes before it, the load records at 16 and the material ranges at 20.
    std::memcpy(&bytes[counts_end - 20], &minus_one, 4); // the material ranges
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Negative count in the counts block")) << r.output;
}

TEST(ModelReaderFailure, CountsTooLargeForTheEntityNumbers)
{
    std::string bytes = CantileverExample().bytes();
    // This is 2147483547, a valid positive int32, so a test for negative counts finds nothing. It
    // is the total that no longer fits: the 192 solid elements alone bring it to 2147483739, past
    // the limit of 2147483647.
    const int32_t big = std::numeric_limits<int32_t>::max() - 100;
    std::memcpy(&bytes[16], &big, 4); // nFaces
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Too many entities in the model header")) << r.output;
}

// Element 0 names the same face twice: its fourth vertex falls onto the third.
ModelFile DegenerateTetModel()
{
    ModelFile file = CantileverExample();
    // The minus sign names the same face run the other way round. The reference is in range and
    // the two faces share their edges, so the run gets past the checks that end with fatal 13 and
    // reaches the one for degenerate elements.
    file.solids[0].faces[1] = -file.solids[0].faces[0];
    return file;
}

TEST(ModelReaderFailure, DegenerateTetrahedronIsFatal4)
{
    const ChildResult r = RunOnBytes(DegenerateTetModel().bytes());
    EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 4)) << r.output;
    const size_t at = r.output.find("Degenerate element, 0\nFace ");
    // The searches below start from this position, so they mean something only when the report was
    // found; hence ASSERT.
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\tEdge ", at), std::string::npos);
    EXPECT_NE(r.output.find("Nodes: ", at), std::string::npos);
    EXPECT_EQ(r.output.find("Degenerate element, 0", at + 1), std::string::npos) << "one report before the end";
}

TEST(ModelReaderFailure, DegenerateTetrahedronInTheUniformModeGoesOn)
{
    const ChildResult r = RunOnBytes(DegenerateTetModel().bytes(), {"/uniform"});
    EXPECT_EQ(r.status, 0) << r.output;
    // A vertex, two edges and a face appear twice among the slots: one report per equal pair.
    size_t reports = 0;
    // Each search resumes one character after the last match, so every report is counted once and
    // the loop ends at npos.
    for (size_t at = r.output.find("Degenerate element, 0\n"); at != std::string::npos;
         at = r.output.find("Degenerate element, 0\n", at + 1))
        ++reports;
    // With the fourth vertex on the third, the equal pairs are vertices 3 and 4, edges 1-3 and
    // 1-4, edges 2-3 and 2-4, and faces 1-2-3 and 1-2-4. That is 1 + 2 + 1 = 4.
    EXPECT_EQ(reports, 4u) << r.output;
    EXPECT_NE(r.output.find("Bounding box:"), std::string::npos) << r.output;
}

TEST(ModelReaderFailure, DegenerateShellIsFatal4InEveryMode)
{
    ModelFile file = PlateMesh(1, 1, 1.0, 1.0).build();
    // A face that runs one edge forth and back.
    file.faces[1].edges = {file.faces[1].edges[0], -file.faces[1].edges[0], file.faces[1].edges[2]};
    // The uniform mode lets a degenerate tetrahedron pass with a report, but not a shell: both
    // option lists must give the same fatal end.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"/uniform"}}) {
        const ChildResult r = RunOnBytes(file.bytes(), options);
        EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
        // The element is counted from zero and the face from one, so the edited faces[1] appears
        // as Face 2.
        const size_t at = r.output.find("Stop degenerate element, 1\nFace 2:\n\tEdge ");
        EXPECT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Nodes:   ", at), std::string::npos) << r.output;
    }
}

#ifndef __SANITIZE_ADDRESS__
// The element array of a model with two billion elements does not fit in the address
// space the run is given. The file is grown (as a hole, taking no disk) to hold the 40 GB
// of element records it claims, so that the count is believed and the allocation is tried.
TEST(ModelReaderFailure, AllocationFailureIsFatal15)
{
    std::string bytes = CantileverExample().bytes();
    // Below the int32 maximum by about 147 million, which leaves room for the other counts, so the
    // limit on the total number of entities is not what stops the run.
    const int32_t huge = 2000000000;
    std::memcpy(&bytes[20], &huge, 4); // nSolidElems
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    // 48 GiB is about 51.5 GB, more than the 40 GB of records claimed. The ull suffix is needed
    // because 48 << 30 does not fit in an int.
    std::filesystem::resize_file(dir.file("model.msh"), 48ull << 30);
    // ulimit -v counts in units of 1024 bytes, so this allows about 4.1 GB of address space. The
    // limit is set in the shell and so binds only the child, and exec replaces the shell, so the
    // status is that of the program itself. AddressSanitizer reserves far more address space than
    // this, hence the guard around the test.
    const std::string command = std::string("ulimit -v 4000000 && exec '") + KORVATH_EXE + "' /in:model.msh";
    const ChildResult r = RunChild("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(15)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 15, "Out of memory")) << r.output;
    EXPECT_EQ(r.output.find("Out of memory in function"), std::string::npos) << r.output;
}
#endif


// Returns the offset just past the named section, which is also where the next one begins. An
// unknown name throws, and gtest reports that as a failure, so a wrong name cannot lead to a write
// at some default offset.
size_t SectionEnd(const ModelFile& file, const std::string& name)
{
    for (const auto& [section, end] : file.sectionEnds())
        if (section == name)
            return end;
    throw std::runtime_error("no section " + name);
}

// Overwrites four bytes in place and never grows the string, so at + 4 must not exceed its size.
// memcpy works at offsets that are not aligned for an int32.
void PutInt(std::string& bytes, size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }

TEST(ModelReaderFailure, FaceThatNoElementUsesIsAHangingFace)
{
    ModelFile file = CantileverExample();
    // The copy has the same edges as face 0, which elements do use, so sharing edges with a used
    // face does not count as being used.
    file.faces.push_back(file.faces[0]); // valid edges, but no element names it
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Hanging face")) << r.output;
}

// A count is believed only as far as the file can hold its records: a few bytes must not
// size gigabytes. The fault shows as gigabytes, so the bound is generous; it is counted above
// the test process's own memory, which the child's peak includes.
constexpr long SMALL_PEAK_KB = 256 * 1024;

// Holds a function instead of the bytes, so a model is built when its test runs and not while the
// cases are registered.
struct CountCase {
    std::string name;
    std::function<std::string()> bytes;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountBeyondTheFile : public ::testing::TestWithParam<CountCase> {};

// The count of 200 million used in these cases is positive and fits in int32, so only the size of
// the file can refute it. Records of just four bytes would already come to 781250 KB, about three
// times the bound.
TEST_P(CountBeyondTheFile, IsAShortReadBeforeAnythingIsSized)
{
    const ChildResult r = RunOnBytes(GetParam().bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13)) << r.output;
    EXPECT_LT(r.peak_kb, r.forked_kb + SMALL_PEAK_KB) << r.forked_kb;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CountBeyondTheFile,
    ::testing::Values(CountCase{"header_nodes",
                                [] {
                                    std::string b = CantileverExample().bytes();
                                    PutInt(b, 4, 200000000);
                                    return b;
                                }},
                      CountCase{"header_shells",
                                [] {
                                    std::string b = CantileverExample().bytes();
                                    PutInt(b, 24, 200000000);
                                    return b;
                                }},
                      CountCase{"materials",
                                [] {
                                    const ModelFile f = CantileverExample();
                                    std::string b = f.bytes();
                                    PutInt(b, SectionEnd(f, "counts") - 4, 200000000);
                                    return b;
                                }},
                      CountCase{"load_records",
                                [] {
                                    const ModelFile f = CantileverExample();
                                    std::string b = f.bytes();
                                    PutInt(b, SectionEnd(f, "counts") - 16, 200000000);
                                    return b;
                                }},
                      CountCase{"thickness_groups",
                                [] {
                                    const ModelFile f = PlateMesh(2, 2, 1.0, 1.0).build();
                                    std::string b = f.bytes();
                                    // This count lies outside the counts block: it is the first
                                    // integer after the materials section, so the end of that
                                    // section is its offset.
                                    PutInt(b, SectionEnd(f, "materials"), 200000000);
                                    return b;
                                }}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// Large values where the file has room for them: labels and range ends anywhere in the
// int32 range read without overflow, and a table indexed by label stays as small as the
// labels present.
struct ExtremeCase {
    std::string name;
    std::function<void(ModelFile&)> edit;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class ExtremeValue : public ::testing::TestWithParam<ExtremeCase> {};

// These files are well formed, so the run must succeed, and the memory bound is checked on a
// complete run. A table indexed up to the largest int32 label would take 2 GB even at one byte per
// entry.
TEST_P(ExtremeValue, RunsToTheEndInLittleMemory)
{
    ModelFile file = CantileverExample();
    GetParam().edit(file);
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_LT(r.peak_kb, r.forked_kb + SMALL_PEAK_KB) << r.forked_kb;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExtremeValue,
    ::testing::Values(
        ExtremeCase{"largest_group_label",
                    [](ModelFile& f) { f.addNodeGroup(std::numeric_limits<int32_t>::max(), {0}); }},
        // Empty ranges whose ends lie at the bottom of the int32 range name no element.
        ExtremeCase{"material_range_ending_at_int_min",
                    [](ModelFile& f) { f.material_ranges.push_back({1, 1, std::numeric_limits<int32_t>::min()}); }},
        ExtremeCase{"material_range_of_int_min",
                    [](ModelFile& f) {
                        const int32_t int_min = std::numeric_limits<int32_t>::min();
                        // The end lies one below the start, so the range is empty. Taking one off
                        // the end to make it count from zero would overflow int32.
                        f.material_ranges.push_back({1, int_min + 1, int_min});
                    }},
        ExtremeCase{"observed_ranges_at_int_min", [](ModelFile& f) {
                        const int32_t int_min = std::numeric_limits<int32_t>::min();
                        // The range from int_min to 5 covers more than two billion numbers, so its
                        // length does not fit in int32 and stepping through it one by one would
                        // take very long. The last range runs backwards from 1.
                        f.tagged.push_back(AdaptivityRecord(1, 0.0, {{int_min, int_min}}, {{int_min, 5}},
                                                            {{int_min, int_min}}, {{1, int_min}}));
                    }}),
    [](const ::testing::TestParamInfo<ExtremeCase>& info) { return info.param.name; });

TEST(ModelReaderFailure, MaterialLabelOfIntMinRefersToNoLabel)
{
    ModelFile file = CantileverExample();
    // Labels count from one, and taking one off this value to get an index would overflow int32.
    // It must end as a missing label with fatal 6, not as an index that happens to look valid.
    file.materials[0].label = std::numeric_limits<int32_t>::min();
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(6)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 6, "Material refers to a nonexisting label")) << r.output;
}

// The same attribute is stored under each entry, which is an index into the attrs of the first
// material. The other attributes keep the values of the example.
struct MaterialCase {
    std::string name;
    std::vector<int> entries; // set to the attribute below
    ModelAttr attr;
    std::string text;
};

void PrintTo(const MaterialCase& c, std::ostream* os) { *os << c.name; }

class BadMaterialConstant : public ::testing::TestWithParam<MaterialCase> {};

// Such a constant would give NaN results and a successful exit.
TEST_P(BadMaterialConstant, IsFatal13NamingTheMaterial)
{
    const MaterialCase& c = GetParam();
    ModelFile file = CantileverExample();
    file.materials[0].label = 1;
    // The zero modulus case sets E1, E2 and E3 together, and the message then names E1, the first
    // of them.
    for (int e : c.entries)
        file.materials[0].attrs[e] = c.attr;
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, c.text)) << r.output;
}

// The negative modulus stands in the second row of its table after a valid 1e9, and the table with
// a NaN has it in the argument while the values are finite. Checking only the first row, or only
// the values, would miss one of them.
INSTANTIATE_TEST_SUITE_P(
    Constants, BadMaterialConstant,
    ::testing::Values(
        MaterialCase{"nan_modulus", {MA_E1}, ConstantAttr(NaN), "Material 1: E1 is not a finite number"},
        MaterialCase{"zero_modulus", {MA_E1, MA_E2, MA_E3}, ConstantAttr(0.0), "Material 1: E1 is not positive"},
        MaterialCase{"negative_modulus_in_a_table", {MA_E3}, TableAttr(3, {{0.0, 1e9}, {100.0, -1.0}}),
                     "Material 1: E3 is not positive"},
        MaterialCase{"nan_poisson_ratio", {MA_NU23}, ConstantAttr(NaN), "Material 1: nu23 is not a finite number"},
        MaterialCase{"infinite_density", {MA_DENSITY}, ConstantAttr(INF),
                     "Material 1: density is not a finite number"},
        MaterialCase{"nan_table_argument", {MA_YIELD_STRENGTH}, TableAttr(1, {{NaN, 1.0}, {1.0, 2.0}}),
                     "Material 1: yield strength is not a finite number"},
        MaterialCase{"minus_infinite_shear_modulus", {MA_G12}, ConstantAttr(-INF),
                     "Material 1: G12 is not a finite number"}),
    [](const ::testing::TestParamInfo<MaterialCase>& info) { return info.param.name; });

} // namespace
