#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// What a function prints on a stream.
template <typename F>
std::string PrintedText(F print)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}
