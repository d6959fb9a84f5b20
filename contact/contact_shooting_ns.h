// The state of the shooting of one namespace (see contact/contact_library.h).
namespace CONTACT_NS {

// Set-up still works on the model file's data (given gaps, normals and contact points);
// cleared after a set-up of a nonlinear run, so later set-ups measure the deformed geometry.
extern bool initialShooting;

// Angle limits of the shooting: a target face is used only when its normal lies within 30
// degrees of the reversed slave normal, and shot along the normals within 10 degrees.
extern const double cos30Deg;
extern const double cos10Deg;

// counts[0]: contacts of the list whose vertex-node slave has a fixed component; counts[1]:
// those of all slaves.
void CountFixedSlaves(const std::vector<TContact>& list, int32_t counts[2]);

} // namespace CONTACT_NS
