#pragma once

// The level's right-hand sides against the float range: the results file and a shell model's
// right-hand side hold floats, and a load beyond them reaches the solves as an infinity.

// true when every entry of k11's right-hand side and, from the first refined level on, of
// k22's and k22_faces' lies within the float range.
bool LevelLoadsFitFloat();

// After the fixes, which add K u of the prescribed values to the loads: fatal 13 when a load
// left the float range.
void RequireFixedLoadsFitFloat();
