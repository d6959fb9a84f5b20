#pragma once

// Checked reads of the binary model file (little-endian, no gaps). A read that needs bytes
// past the end of the file, or fails, ends the run with fatal error 13 and no text; a read
// that ends exactly at the end of the file is complete. The array forms return their buffer.

#include <cstdint>
#include <cstdio>

#include "elements/vectors.h"

int32_t* ReadInts(FILE* f, int32_t* out, int n);
double* ReadDoubles(FILE* f, double* out, int n);
Vec3d* ReadVec3dArray(FILE* f, Vec3d* out, int n); // three doubles each
void* ReadBytes(FILE* f, void* out, int n);
void* Read16ByteRecords(FILE* f, void* out, int n);
void* Read12ByteRecords(FILE* f, void* out, int n);  // three int32 or three float32 each

int32_t ReadInt(FILE* f);
double ReadDouble(FILE* f);
int8_t ReadBool(FILE* f);           // one byte, returned unchanged; non-zero = true
double ReadFloatAsDouble(FILE* f);  // a float32 widened
