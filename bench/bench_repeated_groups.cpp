// Peak resident memory and wall time of a run whose face groups repeat: a clamped box whose
// file adds `records` face-group records, each naming every face of the box again under one
// label, against the same box with one such record. A repeated (face, label) pair means
// nothing, so both runs should cost alike and write the same results.
//   bench_repeated_groups [n [records [korvath ...]]]   (n x n x n hexahedra, six tetrahedra
//                                                        each; defaults 7 and 2000)
// With several Korvath executables (say, builds before and after a change) each one runs
// both models.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"

int main(int argc, char** argv)
{
    const int32_t n = argc > 1 ? std::atoi(argv[1]) : 7;
    const int32_t records = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::vector<std::string> executables = KorvathExecutables(argc, argv, 3);

    ScratchDir dir;
    ModelFile once = ClampedBox(n);
    const ModelRange all_faces{3, 1, static_cast<int32_t>(once.faces.size())};
    ModelFile repeated = once;
    once.face_groups.push_back(all_faces);
    for (int32_t i = 0; i < records; ++i)
        repeated.face_groups.push_back(all_faces);
    once.write(dir.file("once.msh"));
    repeated.write(dir.file("repeated.msh"));
    std::printf("box of %d^3 hexahedra, %zu faces; %d face-group records naming all of them (%zu bytes)\n", n,
                once.faces.size(), records, repeated.bytes().size());

    int failures = 0;
    for (const std::string& exe : executables) {
        std::string first;
        for (const char* model : {"once", "repeated"}) {
            const std::string out = std::string(model) + ".out";
            const auto t0 = std::chrono::steady_clock::now();
            const ChildResult r =
                RunChild(exe, {"/in:" + std::string(model) + ".msh", "/p:1", "/out:" + out}, dir.path());
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%s %s\n", model, exe.c_str());
            if (r.status != 0) {
                std::printf("  failed with status %d:\n%s\n", r.status, r.output.c_str());
                ++failures;
                continue;
            }
            std::printf("  peak resident (child): %.1f MiB\n  wall time: %.2f s\n", r.peak_kb / 1024.0, wall);
            const std::string results = ReadWholeFile(dir.file(out));
            if (first.empty()) {
                first = results;
            } else {
                const bool same = results == first;
                std::printf("  results file: %s\n", same ? "byte-identical to one record's" : "DIFFERS from one record's");
                failures += same ? 0 : 1;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
