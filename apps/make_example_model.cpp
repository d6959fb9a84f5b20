// Writes the bundled example model (the cantilever box) to the path given.
#include <cstdio>
#include <exception>

#include "tests/support/model_writer.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example_model <model file>\n");
        return 2;
    }
    try {
        CantileverExample().write(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
