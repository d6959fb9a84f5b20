#pragma once

// Program-wide settings and run state of run control. The options (control/options.cpp)
// write the settings once at start-up; the run driver writes the run state.

#include <cstdint>
#include <string>

// ---- common options (shared with the dynamic solver)
extern int32_t info;          // information level of the console output
extern uint32_t info_flags;   // debug categories of info:<keyword> (INFO_* bits)
extern bool txtresult;        // results file written as text
extern bool errsuper;         // more than one supercomponent is fatal
extern bool splitstress;      // contact stress recovery without mirror records
extern bool m;                // force a mixed model
extern bool dup_contacts;     // option dup (the POSIX dup() holds the plain name): duplicate-contact handling
extern bool replAll;          // replace all contacts by springs
extern int32_t omp;           // thread count of the parallel regions
extern int32_t omp_auto;      // 1 while the thread count was not fixed by omp:N
extern int32_t ind;           // host indicator identifier; below -1 = no host link
extern std::string in;        // model file
extern bool in_given;
extern std::string out;       // results file
extern bool out_given;
extern double cutsmall;       // small-value threshold of the contact library
extern double markowitz;      // mixed-constraint elimination; NaN = not set
extern double epsPivot;       // pivot tolerance of the mixed-constraint elimination; NaN = not set
extern double epsPivotRatio;  // pivot ratio of the mixed-constraint elimination; NaN = not set
extern double replSpring;     // stiffness factor of contacts replaced by springs
extern std::string xmlLog;    // path of the XML solver log
extern bool xmlLog_given;
extern std::string log_path;  // option log: the console goes to this file once the paths are checked
extern bool log_given;
extern int32_t solver;        // direct solver of the coarse model: 1, 2 or 3
extern int32_t tpath;         // 0 = threaded products, else serial
extern int32_t tsize;         // stored only

enum InfoFlag : uint32_t {
    INFO_PIVOTS = 1u << 0,
    INFO_BMM_AFTER = 1u << 1,
    INFO_CURVED_FIXES = 1u << 2
};

// ---- the static solver's own options
extern bool solveRM;              // always take the contact-switching path
extern bool rbm;                  // allow rigid body modes
extern bool lgdeform;             // large deformation in the load increments
extern int32_t uniform;           // 0 off; 1 whole model, 2 each component, 3 each supercomponent
extern double uniform_field[3];   // the uniform-field values (option uniform, model tag 7)
extern int32_t paintcontacts;     // -2 off, -1 all contacts, else the label to paint
extern int32_t result_mode;       // 0 raw, 1 default, 2 final
extern bool cs;                   // read by the shell load-increment driver
extern double epsCG;              // tolerance of the conjugate-gradient solves
extern double epsX;               // contact-switching solve; NaN = not set
extern bool thermal;              // a thermal load file is given
extern std::string thermal_path;
extern double tempGrad;           // NaN = not set
extern int32_t importdisp_mode;   // 0 none, 1 import, 2 subtract
extern std::string importdisp_path;
extern int32_t load;              // load id kept in effect; -1 = all
extern double epsOpen;
extern double epsClose;
extern double epsNLOpen;
extern double epsDistClose;
extern int32_t switchings;        // limit of contact switchings; negative = no switching

// ---- run state
enum SolutionType { ST_STRESS = 0, ST_THERMAL = 1, ST_DYNAMIC = 2, ST_FREQUENCY_RESPONSE = 3, ST_BUCKLING = 4 };
enum ModelType { MT_PSTRESS = 0, MT_AXISYM = 1, MT_PSTRAIN = 2, MT_3D = 3, MT_6D = 4, MT_MIXED = 5 };

extern int32_t solution_type;     // ST_STRESS throughout Korvath
extern int32_t model_type;        // -1 until the model is read
extern bool six_dof_model;        // shell-only model: 6-dof paths and lib6
extern int32_t p;                 // number of p levels; written by the level cursor (control/level_cursor.h)
extern int32_t solve_mode;        // 0 linear, 1 prepare a nonlinear phase, 2 nonlinear phase
extern int32_t nonlinear_stage;   // set by the load-increment drivers
extern int32_t prestress;         // dynamic solver: prestress data are present (options prestress, buckling)
extern const std::string* results_path; // output path the results writer opens

// Thread count the runtime reports, as the option rules use it.
int32_t ProcessorCount();
