#pragma once

// The last test before a results file is written: a NaN or an infinity in the solution or
// its stresses, or a value beyond the float range the file holds, means the run has no
// answer, whatever it printed on the way.

struct NodalResults;

// Fatal 1 naming the first entity whose displacement or stress is not finite as a float.
void RequireFiniteResults(const NodalResults& r);
