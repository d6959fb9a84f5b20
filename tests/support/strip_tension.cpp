/*
 * Compares the results of a turned strip, entity by entity, with the uniform tension field,
 * rebuilt in global axes from the turned strip axes and the points of the model.
 */
#include "tests/support/strip_tension.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_math.h"

void ExpectStripTension(const ResultsFile& f, const ModelFile& m, const Mat3d& turn, const strip_tension_t& t)
{
    // A mismatch returns from here, before the loop pairs results with points by index.
    ASSERT_EQ(f.entities6.size(), m.nodes.size() + m.edges.size());
    const Vec3d along = Apply(turn, {1.0, 0.0, 0.0}), across = Apply(turn, {0.0, 1.0, 0.0});
    const double* a = &along.x;
    // Results order xx, xy, xz, yy, yz, zz.
    const int rows[6] = {0, 0, 0, 1, 1, 2}, columns[6] = {0, 1, 2, 1, 2, 2};
    const std::vector<Vec3d> points = EntityPoints(m);
    for (size_t i = 0; i < f.entities6.size(); ++i) {
        const EntityResult& e = f.entities6[i];
        for (int c = 0; c < 6; ++c) {
            // The tensor is sigma times a a^T: after a quarter turn about z, a is (0, 1, 0) and
            // only component 3, yy, is sigma.
            const double expected = t.sigma * a[rows[c]] * a[columns[c]];
            EXPECT_NEAR(e.stress[c], expected, t.tolerance * t.sigma) << "entity " << i << " component " << c;
            EXPECT_NEAR(e.stress2[c], expected, t.tolerance * t.sigma) << "entity " << i << " component " << c;
        }
        const Vec3d& x = points[i];
        // Projects the point on the strip's axes; the field is zero at the global origin.
        const double s = x.x * along.x + x.y * along.y + x.z * along.z;
        const double w = x.x * across.x + x.y * across.y + x.z * across.z;
        const Vec3d u = Apply(turn, {t.strain * s, -t.poisson * t.strain * w, 0.0});
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e.displacement[c], (&u.x)[c], t.tolerance * t.strain) << "entity " << i << " component " << c;
        for (int c = 3; c < 6; ++c)
            EXPECT_NEAR(e.displacement[c] * t.length, 0.0, t.tolerance * t.strain)
                << "entity " << i << " rotation " << c;
    }
}
