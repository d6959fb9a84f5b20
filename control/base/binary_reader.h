#pragma once

// Checked reads of the binary model file (little-endian, no gaps). A read that needs bytes
// past the end of the file, or fails, ends the run with fatal error 13 and no text; a read
// that ends exactly at the end of the file is complete. The array forms return their buffer.

#include <cstdint>
#include <cstdio>

#include "elements/vectors.h"

int32_t* ReadInts(FILE* f, int32_t* out, int64_t n);
double* ReadDoubles(FILE* f, double* out, int64_t n);
Vec3d* ReadVec3dArray(FILE* f, Vec3d* out, int64_t n); // three doubles each
void* ReadBytes(FILE* f, void* out, int64_t n);
void* Read16ByteRecords(FILE* f, void* out, int64_t n);
void* Read12ByteRecords(FILE* f, void* out, int64_t n);  // three int32 or three float32 each

int32_t ReadInt(FILE* f);
double ReadDouble(FILE* f);
int8_t ReadBool(FILE* f);           // one byte, returned unchanged; non-zero = true
double ReadFloatAsDouble(FILE* f);  // a float32 widened

// A count from the file is only believed when its records can still be in it: before
// anything is sized by count records of at least record_bytes each, this ends the run with
// fatal 13 and no text (the short read that would follow) when the rest of the file is too
// short. A stream whose size is unknown (a pipe) passes.
void RequireRecords(FILE* f, int64_t count, int64_t record_bytes);
