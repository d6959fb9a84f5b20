#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fatal_exit.h"
#include "tests/support/model_writer.h"

namespace {

ChildResult RunOnBytes(const std::string& bytes, std::vector<std::string> options = {})
{
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    options.insert(options.begin(), "/in:model.msh");
    ChildResult r = RunKorvath(options, dir.path());
    // The work file goes with the run, whatever way it ends.
    for (const std::string& name : dir.entries())
        EXPECT_EQ(name.rfind("Zel", 0), std::string::npos) << name;
    return r;
}

struct Cut {
    std::string name;
    size_t length;
};

std::vector<Cut> TruncationCuts()
{
    const ModelFile example = CantileverExample();
    const size_t size = example.bytes().size();
    std::vector<Cut> cuts = {{"empty", 0}};
    for (const auto& [section, end] : example.sectionEnds()) {
        if (end < size)
            cuts.push_back({"after_" + section, end});
        cuts.push_back({"inside_" + section, end - 1});
    }
    return cuts;
}

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class TruncationTest : public ::testing::TestWithParam<Cut> {};

TEST_P(TruncationTest, EndsWithFatal13AndNoText)
{
    const std::string bytes = CantileverExample().bytes().substr(0, GetParam().length);
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Example, TruncationTest, ::testing::ValuesIn(TruncationCuts()),
                         [](const ::testing::TestParamInfo<Cut>& info) { return info.param.name; });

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
    file.solids.clear();
    const std::string header = file.bytes().substr(0, file.sectionEnds().front().second);
    const ChildResult r = RunOnBytes(header);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Zero nodes, edges or elems")) << r.output;
    EXPECT_EQ(r.output.find("model_type"), std::string::npos) << r.output;
}

TEST(ModelReaderFailure, NanCoordinateNamesTheNode)
{
    ModelFile file = CantileverExample();
    file.nodes[0].xyz.y = std::numeric_limits<double>::quiet_NaN();
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Bad coordinate for node 0")) << r.output;
}

TEST(ModelReaderFailure, NanCoordinateOfAMidSideNode)
{
    ModelFile file = CantileverExample();
    const int32_t mid = file.curveEdge(0, {std::numeric_limits<double>::quiet_NaN(), 0, 0});
    const ChildResult r = RunOnBytes(file.bytes());
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Bad coordinate for node " + std::to_string(mid))) << r.output;
}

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

std::vector<BadFile> BadFiles()
{
    const int32_t int_min = std::numeric_limits<int32_t>::min();
    return {
        {"edge_end_zero", [](ModelFile& f) { f.edges[3].first = 0; }, "Bad node reference in edge 3"},
        {"edge_end_past_nodes",
         [](ModelFile& f) { f.edges[4].second = static_cast<int32_t>(f.nodes.size()) + 1; },
         "Bad node reference in edge 4"},
        {"edge_end_is_mid_node",
         [](ModelFile& f) {
             f.curveEdge(0, {0.1, 0.1, 0.1});
             f.edges[2].second = static_cast<int32_t>(f.nodes.size()) + 1;
         },
         "Bad node reference in edge 2"},
        {"mid_node_past_table",
         [](ModelFile& f) {
             f.curveEdge(1, {0.1, 0.1, 0.1});
             f.edges[1].curve[1] = static_cast<int32_t>(f.nodes.size()) + 2;
         },
         "Bad mid-side node reference in edge 1"},
        {"mid_node_negative", [](ModelFile& f) {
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
    std::memcpy(&bytes[counts_end - 20], &minus_one, 4); // the material ranges
    const ChildResult r = RunOnBytes(bytes);
    EXPECT_EQ(r.status, FatalStatus(13)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 13, "Negative count in the counts block")) << r.output;
}

TEST(ModelReaderFailure, CountsTooLargeForTheEntityNumbers)
{
    std::string bytes = CantileverExample().bytes();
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
    file.solids[0].faces[1] = -file.solids[0].faces[0];
    return file;
}

TEST(ModelReaderFailure, DegenerateTetrahedronIsFatal4)
{
    const ChildResult r = RunOnBytes(DegenerateTetModel().bytes());
    EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 4)) << r.output;
    const size_t at = r.output.find("Degenerate element, 0\nFace ");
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
    for (size_t at = r.output.find("Degenerate element, 0\n"); at != std::string::npos;
         at = r.output.find("Degenerate element, 0\n", at + 1))
        ++reports;
    EXPECT_EQ(reports, 4u) << r.output;
    EXPECT_NE(r.output.find("Bounding box:"), std::string::npos) << r.output;
}

TEST(ModelReaderFailure, DegenerateShellIsFatal4InEveryMode)
{
    ModelFile file = PlateMesh(1, 1, 1.0, 1.0).build();
    // A face that runs one edge forth and back.
    file.faces[1].edges = {file.faces[1].edges[0], -file.faces[1].edges[0], file.faces[1].edges[2]};
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"/uniform"}}) {
        const ChildResult r = RunOnBytes(file.bytes(), options);
        EXPECT_EQ(r.status, FatalStatus(4)) << r.output;
        const size_t at = r.output.find("Stop degenerate element, 1\nFace 2:\n\tEdge ");
        EXPECT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Nodes:   ", at), std::string::npos) << r.output;
    }
}

#ifndef __SANITIZE_ADDRESS__
// The element array of a model with two billion elements does not fit in the address
// space the run is given.
TEST(ModelReaderFailure, AllocationFailureIsFatal15)
{
    std::string bytes = CantileverExample().bytes();
    const int32_t huge = 2000000000;
    std::memcpy(&bytes[20], &huge, 4); // nSolidElems
    ScratchDir dir;
    WriteTextFile(dir.file("model.msh"), bytes);
    const std::string command = std::string("ulimit -v 4000000 && exec '") + KORVATH_EXE + "' /in:model.msh";
    const ChildResult r = RunChild("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(r.status, FatalStatus(15)) << r.output;
    EXPECT_TRUE(PrintedFatal(r.output, 15, "Out of memory")) << r.output;
    EXPECT_EQ(r.output.find("Out of memory in function"), std::string::npos) << r.output;
}
#endif

} // namespace
