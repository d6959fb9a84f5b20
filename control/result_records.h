#pragma once

#include "control/result_writer.h"
#include "elements/vectors.h"

struct material_t;
struct thermal_point_t;

// Pieces of the entity records of the results file. Every value goes out as a float.
void PutVec3f(ResultWriter& w, const Vec3f& v);
void PutVec3d(ResultWriter& w, const Vec3d& v);
void PutVec6d(ResultWriter& w, const Vec6d& v);
// Upper triangle by rows: xx, xy, xz, yy, yz, zz.
void PutSymMat3f(ResultWriter& w, const SymMat3f& s);
void PutStressDisplacement(ResultWriter& w, const SymMat3f& stress, const Vec3d& displacement);
void PutShellStressDisplacement(ResultWriter& w, const SymMat3f& surface1, const SymMat3f& surface2,
                                const Vec6d& displacement);
// The point and the temperature of the thermal load file's record.
void PutThermalPoint(ResultWriter& w, const thermal_point_t& t);

// Elastic strain of a stress by the material's moduli (tensor shear strains).
SymMat3f StrainFromStress(const material_t& material, const SymMat3f& s);
// Strength over the equivalent stress: 0 for NaN, the largest float for a vanishing stress.
float VonMisesSafetyFactor(const material_t& material, const SymMat3f& s);
float PrincipalSafetyFactor(const material_t& material, const SymMat3f& s);
