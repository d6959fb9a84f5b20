#include "dynamic/modal_results.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "control/dof_classes.h"
#include "control/level_staging.h"
#include "dynamic/prestress_state.h"
#include "tests/dynamic/modal_run.h"
#include "tests/support/model_writer.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A little-endian reader over the bytes of a file; reading past the end fails the test.
struct Bytes {
    const std::string& data;
    size_t at = 0;
    template <class T>
    T get()
    {
        T v{};
        EXPECT_LE(at + sizeof(T), data.size());
        if (at + sizeof(T) <= data.size())
            std::memcpy(&v, data.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

constexpr size_t HEADER_BYTES = 6 + 4 + 4 + 1 + 4 + 16;

class ModalResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = (std::filesystem::temp_directory_path() / ("marrun-modes-" + std::to_string(::getpid()) + ".out")).string();
        out = path;
        txtresult = false;
    }
    void TearDown() override
    {
        ReleaseModalRun();
        std::remove(path.c_str());
    }

    // The run of a held beam, its results written with the model arrays in memory.
    std::string Write(int32_t type, int32_t modes)
    {
        ModelFile m = BoxMesh(4, 1, 1, {2.0, 0.25, 0.25}).build();
        m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
        m.loads.push_back(FixedConstraint(1, 1, 0x7));
        modal_settings_t s;
        s.type = type;
        s.modes = modes;
        RunModal(m, s, type == ST_BUCKLING ? Compress : nullptr);
        AllocModelArrays();
        RestoreModelArrays();
        testing::internal::CaptureStdout();
        WriteModalResults();
        testing::internal::GetCapturedStdout();
        std::vector<SymMat3f>().swap(stress_state3.items);
        return ReadAll(path);
    }

    static void Compress()
    {
        prestress = 1;
        stress_state3.items.assign(static_cast<size_t>(n_entities), SymMat3f{0, 0, 0, 0, 0, 0});
        for (int32_t i = 0; i < n_vertex_nodes; ++i)
            stress_state3.items[i].xx = -1.0e6f;
    }

    std::string path;
};

// Per mode a value, three participation factors (modal runs only) and a displacement step
// scaled so that its largest translation is 5 % of the bounding-box diagonal; the trailer
// repeats the values.
TEST_F(ModalResults, ModesAndBucklingFilesHoldWhatTheyAnnounce)
{
    for (int32_t type : {ST_DYNAMIC, ST_BUCKLING}) {
        SCOPED_TRACE(type);
        const int32_t modes = 3;
        const std::string data = Write(type, modes);
        const int32_t n3 = num3Dnodes, e3 = num3Dedges;
        const size_t per_mode = type == ST_DYNAMIC ? 16 : 4;
        const size_t step = static_cast<size_t>(n3) * 12 + static_cast<size_t>(e3) * 16;
        ASSERT_EQ(nModesOutput, modes);
        ASSERT_EQ(data.size(), HEADER_BYTES + 4 + modes * per_mode + modes * step + 8 + 8 * modes);
        Bytes b{data};
        EXPECT_EQ(data.substr(0, 6), "QZTres");
        b.at = 6;
        EXPECT_EQ(b.get<int32_t>(), 2);
        EXPECT_EQ(b.get<int32_t>(), type == ST_DYNAMIC ? 1 : 4);
        b.at = HEADER_BYTES;
        EXPECT_EQ(b.get<int32_t>(), modes);
        std::vector<float> values;
        for (int32_t m = 0; m < modes; ++m) {
            values.push_back(b.get<float>());
            EXPECT_EQ(values.back(), output_modes[m].value);
            if (type == ST_DYNAMIC) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(b.get<float>(), output_modes[m].participation[c]);
            }
        }
        const double diagonal = std::sqrt(2.0 * 2.0 + 2 * 0.25 * 0.25);
        for (int32_t m = 0; m < modes; ++m) {
            double largest = 0.0;
            for (int32_t k = 0; k < n3 + e3; ++k) {
                if (k >= n3) {
                    EXPECT_EQ(b.get<int32_t>(), 1);
                }
                const float x = b.get<float>(), y = b.get<float>(), z = b.get<float>();
                largest = std::max(largest, std::sqrt(double(x) * x + double(y) * y + double(z) * z));
            }
            EXPECT_NEAR(largest, 0.05 * diagonal, 1e-6 * diagonal) << m;
        }
        EXPECT_EQ(b.get<int32_t>(), 1);
        EXPECT_EQ(b.get<int32_t>(), modes);
        for (int32_t m = 0; m < modes; ++m)
            EXPECT_EQ(b.get<double>(), static_cast<double>(values[m]));
        EXPECT_EQ(b.at, data.size());
        ReleaseModalRun();
    }
}

// A frequency response writes its modes unscaled with their stresses (six stress and three
// displacement floats per 3-dof entity), the count of static steps in the mode block and the
// projection rows (none without loads) before the trailer.
TEST_F(ModalResults, FrequencyResponseFileHoldsStressStepsAndProjections)
{
    const int32_t modes = 2;
    const std::string data = Write(ST_FREQUENCY_RESPONSE, modes);
    const int32_t n3 = num3Dnodes, e3 = num3Dedges;
    const size_t step = static_cast<size_t>(n3) * 36 + static_cast<size_t>(e3) * 40;
    ASSERT_EQ(nModesOutput, modes);
    ASSERT_EQ(data.size(), HEADER_BYTES + 8 + modes * 4 + modes * step + 4 + 8 + 8 * modes);
    Bytes b{data};
    b.at = 10;
    EXPECT_EQ(b.get<int32_t>(), 5);
    b.at = HEADER_BYTES;
    EXPECT_EQ(b.get<int32_t>(), modes);
    EXPECT_EQ(b.get<int32_t>(), 0);
    b.at += modes * 4 + modes * step;
    EXPECT_EQ(b.get<int32_t>(), 0);
    EXPECT_EQ(b.get<int32_t>(), 1);
    EXPECT_EQ(b.get<int32_t>(), modes);
}

} // namespace
