#pragma once

// Frames of the model's coordinate systems (coord_systems, control/loads.h) at a point. A
// rotation R is a Mat3d whose rows are the local unit axes in global coordinates: a global
// vector g has the local components R g, a local vector v is R^T v in global axes. The
// functions returning a pointer hand out a buffer of the function and the calling thread,
// valid until that thread calls the function again.

#include <cstdint>

#include "control/model/loads.h"
#include "elements/vectors.h"

struct node_fix_t;

// The frame of system `index` at p: the system's axes for Cartesian systems and for the
// degenerate points (on the axis of a cylinder, at the centre of a sphere); radial,
// circumferential, axial for cylindrical and radial, azimuthal, polar for spherical ones.
// An index that names no system, or a normal-based one, is fatal 9.
const Mat3d* GetCoordinateSystemRotation(int32_t index, const Vec3d* p);

namespace CoordinateSystem {
// Cylindrical (rho, angle, z), spherical (r, polar angle, azimuth), else the Cartesian
// coordinates in the system's axes.
Vec3d toLocal(const coord_sys_t& system, const Vec3d& p);
} // namespace CoordinateSystem

// A frame whose third row is the unit direction n.
Mat3d* FrameFromVector(Mat3d* out, const Vec3d* n);

// The frame of a node fix at p: built from the fix's normal in the normal-based system,
// else the frame of the fix's system.
const Mat3d* NodeRotation(const node_fix_t* fix, const Vec3d* p);

// Node frame to global: R^T applied to the translation and to the rotation half.
Vec6d* RotateVec6d(const Mat3d* r, const Vec6d* in, Vec6d* out);
Vec6d* RotateVec6dTmp(const Mat3d* r, const Vec6d* in);

// T^T A T with T = diag(R, R): a 6x6 block in frame R brought to global axes.
Mat6d* CongruenceMat6dFrame(const Mat6d* a, const Mat3d* r, Mat6d* out);
