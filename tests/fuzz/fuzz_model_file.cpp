// A bounded mutation loop over small model files: each input is a seed model written by the
// test-side model writer, with the files its run reads besides (a thermal load file, a
// prestress file), a few bytes of one of them changed, run through Korvath or Marrun. Every input
// must end with a status of the system's own (0, a fatal error whose text matches the
// status, or the math kit's 3), within the time limit, with no sanitizer report and no work
// file left behind. Inputs are numbered and rebuilt from (seed, number), so a failure is
// reproduced with --from and --runs 1; failing inputs are also kept in the folder --keep, each
// file under the input's name.
//
//   fuzz_model_file [--seconds S] [--runs N] [--from I] [--jobs J] [--seed X] [--keep DIR]
//                   [--limit seconds per run] [--show status: print the fatal line of such ends]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/dynamic/static_results_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/model_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct seed_file_t {
    std::string name;                 // in the run's folder
    std::string bytes;
    std::vector<size_t> section_ends; // where counts and the sections' first fields sit
};

struct seed_t {
    std::string name;
    bool marrun = false;
    std::vector<seed_file_t> files;   // the model m.msh first
    std::vector<std::string> options; // before those of the option set
};

void AddBytes(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
void AddI32(std::string& s, int32_t v) { AddBytes(s, &v, 4); }
void AddU8(std::string& s, uint8_t v) { AddBytes(s, &v, 1); }
void AddF64(std::string& s, double v) { AddBytes(s, &v, 8); }

ModelFile SmallCantilever()
{
    ModelFile m = BoxMesh(2, 1, 1, {2.0, 1.0, 1.0}).build();
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.x == 2.0; }));
    m.addNodeGroup(3, {1});
    m.loads.push_back(FixedConstraint(1, 1, 0x7));
    m.loads.push_back(ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true));
    m.loads.push_back(NormalConstraint(3, 3));
    return m;
}

ModelFile ClampedPlate()
{
    ModelFile m = PlateMesh(2, 2, 1.0, 1.0).build();
    std::vector<int32_t> clamped;
    for (size_t e = 0; e < m.edges.size(); ++e)
        if (m.nodes[m.edges[e].first - 1].xyz.x == 0.0 && m.nodes[m.edges[e].second - 1].xyz.x == 0.0)
            clamped.push_back(static_cast<int32_t>(e));
    m.addEdgeGroup(1, clamped);
    m.addFaceGroup(2, {0, 1, 2, 3, 4, 5, 6, 7});
    m.loads.push_back(FixedConstraint(1, 1, 0x3f));
    m.loads.push_back(PressureLoad(2, 2, 1000.0));
    return m;
}

// The small cantilever with every kind of tagged record the reader knows.
ModelFile TaggedCantilever()
{
    ModelFile m = SmallCantilever();
    ModelBodyLoad gravity;
    gravity.kind = 3;
    gravity.element_ids = {0, 1, 2};
    gravity.acceleration = {0.0, 0.0, -9.81};
    gravity.omega = {0.0, 0.0, 1.0};
    gravity.frame_flag = 1;
    m.tagged.push_back(BodyLoadRecord(gravity));
    m.tagged.push_back(AdaptivityRecord(3, 0.5, {{1, 4}}, {{2, 3}}, {{1, 5}}, {{6, 6}}));
    m.tagged.push_back(PinContactsRecord({{{0.5f, 0.5f, 0.5f}, 1}}));
    m.tagged.push_back({3, ""});
    m.material_ranges.push_back({1, 3, 2});
    return m;
}

// Contact sections of the three forms over the small cantilever.
ModelFile ConformingContacts()
{
    ModelFile m = SmallCantilever();
    m.contacts.counts = {1, 1, 0};
    std::string& r = m.contacts.records;
    AddI32(r, 1), AddI32(r, 2), AddU8(r, 0), AddI32(r, 5);                 // node contact
    AddI32(r, 1), AddI32(r, 3), AddU8(r, 6), AddI32(r, 6);                 // edge spring contact
    AddF64(r, 1.0), AddF64(r, 0.0), AddF64(r, 0.0), AddF64(r, 10.0), AddF64(r, 1.0);
    return m;
}

ModelFile NonconformingContacts()
{
    ModelFile m = SmallCantilever();
    m.contacts.nonconforming = true;
    m.contacts.n_pairs = 2;
    std::string& r = m.contacts.records;
    // A separating pair of two edges, then a bonded face pair with one given point.
    AddI32(r, 10), AddU8(r, 4), AddU8(r, 1), AddI32(r, 1), AddU8(r, 1), AddI32(r, 1), AddU8(r, 0);
    AddI32(r, 1), AddI32(r, 2), AddF64(r, 0.5);
    AddI32(r, 11), AddU8(r, 0), AddU8(r, 2), AddI32(r, 1), AddU8(r, 2), AddI32(r, 1), AddU8(r, 0);
    AddI32(r, 1), AddI32(r, 2);
    AddI32(r, 1), AddU8(r, 0), AddU8(r, 2), AddI32(r, 1), AddI32(r, 2);
    for (int i = 0; i < 6; ++i)
        AddF64(r, 0.25);
    AddI32(r, 0), AddF64(r, 0.0);
    return m;
}

ModelFile VersionOneContacts()
{
    ModelFile m = SmallCantilever();
    m.version = 1;
    m.contacts.counts = {1, 1, 1};
    AddI32(m.contacts.records, 2), AddI32(m.contacts.records, 3), AddI32(m.contacts.records, 4);
    return m;
}

seed_file_t ModelSeedFile(const ModelFile& m)
{
    seed_file_t f{"m.msh", m.bytes(), {}};
    for (const auto& section : m.sectionEnds())
        f.section_ends.push_back(section.second);
    return f;
}

seed_t Seed(const std::string& name, const ModelFile& m) { return {name, false, {ModelSeedFile(m)}, {}}; }

// Two boxes of one hexahedron each on the plane z = 1, the lower clamped, the upper pressed
// down on z = 2, joined by a pair of the type.
ModelFile BoxesOnAPair(uint8_t type)
{
    ModelContactPair pair;
    pair.type = type;
    if (type != 0)
        pair.normals = {Vec3d{0.0, 0.0, 1.0}, Vec3d{0.0, 0.0, -1.0}};
    if (type == 6)
        pair.stiffness = {1.0e8, 5.0e7};
    ModelFile m = TwoBoxesWithPair(1, 1, pair);
    m.addFaceGroup(1, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.loads = {FixedConstraint(1, 1, 0x7), ForceLoad(2, 2, {0.0, 0.0, -1.0e5}, true)};
    return m;
}

// A model heated by 100 degrees from a thermal load file: the small cantilever, and boxes on
// a contact pair, whose solves condense the contact rows with the thermal load.
seed_t ThermalSeed(const std::string& name, const ModelFile& m)
{
    seed_t s = Seed(name, m);
    const ThermalLoadFile t = UniformThermalLoad(m, 100.0f);
    s.files.push_back({"t.res", t.bytes(), {6, 10, 14, 19, 35}});
    s.options = {"/thermal:t.res"};
    return s;
}

seed_t MarrunSeed(const std::string& name, const ModelFile& m, std::vector<std::string> options)
{
    return {name, true, {ModelSeedFile(m)}, std::move(options)};
}

// The small cantilever buckling under an axial prestress of its static results' layout.
seed_t BucklingSeed()
{
    const ModelFile m = SmallCantilever();
    StaticResultsBytes pre;
    pre.counts[0] = static_cast<int32_t>(m.nodes.size());
    pre.counts[1] = static_cast<int32_t>(m.edges.size());
    pre.value = [](bool, int32_t, int32_t k) { return k == 0 ? -1.0e6f : 0.0f; };
    seed_t s = MarrunSeed("buckling", m, {"/buckling:pre.out"});
    s.files.push_back({"pre.out", pre.bytes(), {6, 10, 14, 19, 35}});
    return s;
}

std::vector<seed_t> Seeds()
{
    ModelFile thick = ClampedPlate();
    thick.thicknesses = {{1, 4, 0.02}, {5, 8, 0.01}};
    ModelFile mixed = SolidBeamContinuedByShell(2, {1.0, 0.5, 0.5});
    mixed.addFaceGroup(1, mixed.facesWhere([](const Vec3d& p) { return p.x == 0.0; }));
    mixed.loads = {FixedConstraint(1, 1, 0x7)};
    return {Seed("example", CantileverExample()),  Seed("small_cantilever", SmallCantilever()),
            Seed("plate", ClampedPlate()),         Seed("plate_groups", thick),
            Seed("tagged", TaggedCantilever()),    Seed("conforming", ConformingContacts()),
            Seed("nonconforming", NonconformingContacts()), Seed("version_one", VersionOneContacts()),
            Seed("bonded_pair", BoxesOnAPair(0)),  Seed("separating_pair", BoxesOnAPair(1)),
            Seed("spring_pair", BoxesOnAPair(6)),  Seed("mixed", mixed),
            ThermalSeed("thermal", SmallCantilever()),
            ThermalSeed("bonded_pair_thermal", BoxesOnAPair(0)),
            ThermalSeed("separating_pair_thermal", BoxesOnAPair(1)),
            MarrunSeed("modes", SmallCantilever(), {"/f:3"}),
            MarrunSeed("plate_modes", ClampedPlate(), {"/f:2"}),
            MarrunSeed("pair_modes", BoxesOnAPair(0), {"/f:2"}),
            BucklingSeed()};
}

const int32_t INTERESTING_INTS[] = {0, 1, -1, 2, 3, 7, 255, 65536, 200000000, std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::min() + 1};
const double INTERESTING_DOUBLES[] = {0.0, -0.0, 1.0, -1.0, 1e308, -1e308, 1e-308,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
// The thermal and prestress files hold floats: values at and near their range.
const float INTERESTING_FLOATS[] = {0.0f, -1.0f, 1e30f, -3e38f, 3.4e38f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity()};

template <typename T, size_t N>
const T& Pick(std::mt19937_64& rng, const T (&values)[N])
{
    return values[rng() % N];
}

void Overwrite(std::string& bytes, size_t at, const void* p, size_t n)
{
    if (at + n <= bytes.size())
        std::memcpy(&bytes[at], p, n);
}

// One to three changes of the seed's bytes, mostly one. Changes in place come first: a shift
// or a cut mostly ends the read at once, while a changed value travels further.
std::string Mutate(const seed_file_t& seed, std::mt19937_64& rng)
{
    std::string b = seed.bytes;
    const int changes = 1 + (rng() % 3 == 0 ? static_cast<int>(rng() % 3) : 0);
    for (int c = 0; c < changes && !b.empty(); ++c) {
        const size_t at = rng() % b.size();
        switch (rng() % 12) {
        case 0:
        case 1:
            b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8)));
            break;
        case 2:
        case 3:
            b[at] = static_cast<char>(rng());
            break;
        case 4:
        case 5:
        case 6: {
            // Counts and first fields of the sections are where the damage is worst.
            const size_t near = rng() % 2 ? seed.section_ends[rng() % seed.section_ends.size()] : at;
            const size_t word = rng() % 2 ? near - std::min(near, static_cast<size_t>(4 * (rng() % 8))) : near;
            const int32_t v = Pick(rng, INTERESTING_INTS);
            Overwrite(b, word, &v, 4);
            break;
        }
        case 7: {
            const double v = Pick(rng, INTERESTING_DOUBLES);
            Overwrite(b, at, &v, 8);
            break;
        }
        case 8: {
            const float v = Pick(rng, INTERESTING_FLOATS);
            Overwrite(b, at - at % 4, &v, 4);
            break;
        }
        case 9:
            b.resize(at);
            break;
        case 10:
            if (rng() % 2)
                b.erase(at, 1 + rng() % 16);
            else
                b.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng())));
            break;
        default: {
            const size_t from = rng() % b.size();
            const size_t n = std::min<size_t>(1 + rng() % 32, b.size() - std::max(from, at));
            b.replace(at, n, b.substr(from, n));
            break;
        }
        }
    }
    return b;
}

const std::vector<std::vector<std::string>> OPTION_SETS = {
    {}, {"/uniform"}, {"/txtresult"}, {"/m"}, {"/omp:2"}, {"/uniform:comp"}, {"/p:2"}, {"/info:1"}};
const std::vector<std::vector<std::string>> MARRUN_OPTION_SETS = {{}, {"/omp:2"}, {"/txtresult"}, {"/info:1"}};

struct run_t {
    int status = -1; // as the shell sees it; 124: the time limit was reached
    std::string output;
};

// Korvath or Marrun under a time limit, output into a file of the folder; the argument vector
// is built before the spawn, so nothing allocates in the child.
run_t RunLimited(const std::string& folder, bool marrun, const std::vector<std::string>& options, int seconds)
{
    std::vector<std::string> args = {"timeout", "-s", "KILL", std::to_string(seconds),
                                     marrun ? MARRUN_EXE : KORVATH_EXE, "/in:m.msh"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = folder + "/run.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    run_t r;
    if (posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.output = ReadWholeFile(log);
    return r;
}

// Empty when the run ended as the system ends; else what is wrong.
std::string Verdict(const run_t& r, const std::string& folder)
{
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        if (r.output.find(report) != std::string::npos)
            return std::string("sanitizer report (") + report + ")";
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Zel", 0) == 0)
            return "work file left behind";
    if (r.status == 124)
        return "no end within the time limit";
    if (r.status == 0)
        return "";
    if (r.status == 3 && r.output.find("ERROR during solution: ") != std::string::npos)
        return "";
    for (size_t at = r.output.find("\nFatal error #"); at != std::string::npos;
         at = r.output.find("\nFatal error #", at + 1)) {
        const int code = std::atoi(r.output.c_str() + at + 14);
        if (((256 - code) & 0xff) == r.status)
            return "";
    }
    return "status " + std::to_string(r.status) + " without a matching fatal error";
}

struct settings_t {
    double seconds = 0.0; // 0: no time budget
    int64_t runs = 0;     // 0: no count limit
    int64_t from = 0;
    int jobs = 2;
    uint64_t seed = 1;
    std::string keep = "fuzz-failures";
    int limit = 60; // seconds per run
    int show = -1;  // print the fatal line of every input that ends with this status
};

settings_t Parse(int argc, char** argv)
{
    settings_t s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seconds")
            s.seconds = std::atof(value);
        else if (key == "--runs")
            s.runs = std::atoll(value);
        else if (key == "--from")
            s.from = std::atoll(value);
        else if (key == "--jobs")
            s.jobs = std::max(1, std::atoi(value));
        else if (key == "--seed")
            s.seed = std::strtoull(value, nullptr, 10);
        else if (key == "--keep")
            s.keep = value;
        else if (key == "--limit")
            s.limit = std::max(1, std::atoi(value));
        else if (key == "--show")
            s.show = std::atoi(value);
    }
    if (s.seconds <= 0.0 && s.runs <= 0)
        s.runs = 100;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const settings_t s = Parse(argc, argv);
    const std::vector<seed_t> seeds = Seeds();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> next{s.from};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> failures{0};
    std::mutex print;
    std::map<int, int64_t> statuses; // how the inputs ended, to show how deep they reached

    auto worker = [&] {
        ScratchDir dir;
        for (;;) {
            const int64_t i = next++;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if ((s.runs > 0 && i >= s.from + s.runs) || (s.seconds > 0.0 && elapsed >= s.seconds))
                return;
            std::mt19937_64 rng(s.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i));
            const seed_t& seed = seeds[rng() % seeds.size()];
            const auto& sets = seed.marrun ? MARRUN_OPTION_SETS : OPTION_SETS;
            std::vector<std::string> options = seed.options;
            const std::vector<std::string>& set = sets[rng() % sets.size()];
            options.insert(options.end(), set.begin(), set.end());
            // Mostly the model; the other files of the run as often as each is there.
            const size_t changed = rng() % 2 ? rng() % seed.files.size() : 0;
            std::vector<std::pair<std::string, std::string>> files;
            for (size_t k = 0; k < seed.files.size(); ++k)
                files.emplace_back(seed.files[k].name, k == changed ? Mutate(seed.files[k], rng) : seed.files[k].bytes);
            for (const auto& entry : fs::directory_iterator(dir.path()))
                fs::remove_all(entry.path());
            for (const auto& [name, bytes] : files)
                WriteTextFile(dir.file(name), bytes);
            const run_t r = RunLimited(dir.path(), seed.marrun, options, s.limit);
            const std::string verdict = Verdict(r, dir.path());
            ++done;
            std::lock_guard<std::mutex> lock(print);
            ++statuses[r.status];
            if (r.status == s.show) {
                const size_t at = r.output.find("Fatal error #");
                const std::string line = at == std::string::npos ? "" : r.output.substr(at, r.output.find('\n', at) - at);
                std::printf("input %lld (%s): %s\n", static_cast<long long>(i), seed.name.c_str(), line.c_str());
            }
            if (verdict.empty())
                continue;
            ++failures;
            fs::create_directories(s.keep);
            const std::string kept = s.keep + "/input-" + std::to_string(s.seed) + "-" + std::to_string(i);
            for (const auto& [name, bytes] : files)
                WriteTextFile(kept + "-" + name, bytes);
            std::string joined;
            for (const std::string& o : options)
                joined += " " + o;
            std::printf("FAIL input %lld (seed model %s, %s, options%s): %s; kept as %s-*\n",
                        static_cast<long long>(i), seed.name.c_str(), seed.marrun ? "Marrun" : "Korvath", joined.c_str(),
                        verdict.c_str(), kept.c_str());
            std::printf("%s\n", r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0).c_str());
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < s.jobs; ++j)
        threads.emplace_back(worker);
    for (std::thread& t : threads)
        t.join();
    std::printf("statuses:");
    for (const auto& [status, count] : statuses)
        std::printf(" %d x %lld", status, static_cast<long long>(count));
    std::printf("\n%lld inputs from %lld, seed %llu: %lld failures\n", static_cast<long long>(done.load()),
                static_cast<long long>(s.from), static_cast<unsigned long long>(s.seed),
                static_cast<long long>(failures.load()));
    return failures > 0 ? 1 : 0;
}
