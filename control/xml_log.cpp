/*
 * Turns a SolverLog into XML text and writes it to a file. FinishXmlLog drives the end of a run:
 * it fills in the memory figures and, with the option on, has TakeModelFigures copy the sizes from
 * the globals before WriteXmlLog builds and writes the document. XmlLogDocument passes one XmlText
 * through the section functions, so the order of the calls is the order in the file. Nesting is
 * kept by hand: each open needs its close with the same name.
 */
#include "control/xml_log.h"

#include <cstdio>
#include <initializer_list>
#include <locale>
#include <sstream>

#include "contact/contact_library.h"
#include "control/base/messages.h"
#include "control/base/solver_log.h"
#include "control/globals.h"
#include "control/model/dof_classes.h"
#include "control/model/model.h"
#include "platform/process_memory.h"
#include "sparse/supercomponents.h"

namespace {

constexpr size_t SHORTEST_PATH = 4;

// The name is a bare pointer that must live until the element is written, which string literals
// do; the value is an owned copy.
struct xml_attr_t {
    const char* name;
    std::string value;
};

std::string Text(double v)
{
    // Six significant digits with a decimal point whatever the global locale: 0.5 gives 0.5, and
    // 1234567 gives 1.23457e+06.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(6);
    s << v;
    return s.str();
}

// The integer overloads keep all digits where the double one rounds to six. A 64-bit integer
// matches none of them exactly and is ambiguous, so it has to be converted first, as Count does.
xml_attr_t Attr(const char* name, double v) { return {name, Text(v)}; }
xml_attr_t Attr(const char* name, int32_t v) { return {name, std::to_string(v)}; }
xml_attr_t Attr(const char* name, uint32_t v) { return {name, std::to_string(v)}; }
xml_attr_t Attr(const char* name, const char* v) { return {name, v}; }

// The three forms of the document, none indented, each ending its line.
class XmlText {
public:
    void open(const char* name) { _s.append("<").append(name).append(">\n"); }
    void close(const char* name) { _s.append("</").append(name).append(">\n"); }
    // The name is followed by a space and each attribute brings its own, so two spaces stand
    // before the first one. A time of 0.5 with 3 calls gives <Data  Time="0.5" NumCalls="3" />.
    void empty(const char* name, std::initializer_list<xml_attr_t> attrs)
    {
        _s.append("<").append(name).append(" ");
        for (const xml_attr_t& a : attrs)
            _s.append(" ").append(a.name).append("=\"").append(a.value).append("\"");
        _s.append(" />\n");
    }
    // A timed figure: Time and NumCalls.
    void data(const TimeStat& t) { empty("Data", {Attr("Time", t.seconds), Attr("NumCalls", t.calls)}); }
    // Wraps the figure in an element of its own, as three lines: the opening tag, Data and the
    // closing tag.
    void timed(const char* name, const TimeStat& t)
    {
        open(name);
        data(t);
        close(name);
    }
    // Gives write access to the whole text, so assigning to it after the first open would discard
    // what is already there.
    std::string& str() { return _s; }

private:
    std::string _s;
};

// The table is indexed by the model type number, so its order is fixed: 3 gives MT_3D. A number
// outside 0 to 5 gives an empty attribute instead of a read past the table.
const char* ModelTypeName(int32_t type)
{
    static const char* const names[] = {"MT_PSTRESS", "MT_AXISYM", "MT_PSTRAIN", "MT_3D", "MT_6D", "MT_MIXED"};
    return type >= 0 && type < 6 ? names[type] : "";
}

// Works like ModelTypeName, with the valid numbers 0 to 4.
const char* SolutionTypeName(int32_t type)
{
    static const char* const names[] = {"ST_STRESS", "ST_THERMAL", "ST_DYNAMIC", "ST_FREQUENCY_RESPONSE",
                                        "ST_BUCKLING"};
    return type >= 0 && type < 5 ? names[type] : "";
}

void ModelData(XmlText& x, const SolverLog& log)
{
    x.open("ModelData");
    // Both types come straight from the globals, while the other figures of this section come from
    // the log.
    x.empty("TypeData", {Attr("ModelType", ModelTypeName(model_type)),
                         Attr("SolutionType", SolutionTypeName(solution_type)),
                         Attr("PolynomialOrder", log.polynomial_order)});
    x.empty("MeshData", {Attr("Num3DNodes", log.num3d_nodes), Attr("Num3DEdges", log.num3d_edges),
                         Attr("Num6DNodes", log.num6d_nodes), Attr("NumSolidElems", log.num_solid_elems),
                         Attr("NumShellElems", log.num_shell_elems), Attr("Num6DEdges", log.num6d_edges)});
    x.empty("DOFData", {Attr("NumDOF", log.num_dof)});
    x.close("ModelData");
}

void SolveSummary(XmlText& x, const SolverLog& log)
{
    x.open("SolveSummary");
    x.empty("OpenMPData", {Attr("NumThreads", log.num_threads)});
    // The first entry spells out the pair type for the two braced ones. The pairs refer to the
    // timings inside the log, which outlives the loop.
    for (const auto& [name, t] : {std::pair<const char*, const TimeStat&>{"PreProcess", log.pre_process},
                                  {"Solution", log.solution},
                                  {"PostProcess", log.post_process}})
        x.empty(name, {Attr("Time", t.seconds), Attr("NumCalls", t.calls)});
    x.empty("WorkFileReadWrite", {Attr("WFWriteTime", log.wf_write_time.seconds),
                                  Attr("WFWriteTimeCalls", log.wf_write_time.calls),
                                  Attr("WFReadTime", log.wf_read_time.seconds),
                                  Attr("WFReadTimeCalls", log.wf_read_time.calls)});
    x.empty("TotalTime", {Attr("Time", log.total_time.seconds)});
    x.close("SolveSummary");
}

void ContactsData(XmlText& x, const SolverLog& log)
{
    x.open("ContactsData");
    x.empty("Contacts", {Attr("NumContacts", log.num_contacts), Attr("NumSuperComponents", log.num_super_components),
                         Attr("BuildConstraintsMatrixTime", log.build_constraints_matrix_time.seconds),
                         Attr("BuildConstrainedRealPartTime", log.build_constrained_real_part_time.seconds)});
    x.close("ContactsData");
}

void MatrixMultiplicationData(XmlText& x, const SolverLog& log)
{
    x.open("MatrixMultiplicationData");
    // MulCM and MulA each give their own figure first and then their parts as child elements, so
    // MulA has to close before MulCM does.
    x.open("MulCM");
    x.data(log.mul_cm);
    x.timed("MultiplyCol", log.multiply_col);
    x.open("MulA");
    x.data(log.mul_a);
    x.timed("Mul_2a_p_od12", log.mul_2a_p_od12);
    x.timed("Mul_2a_p_od12_right", log.mul_2a_p_od12_right);
    x.timed("Mul_2a_p_22", log.mul_2a_p_22);
    x.timed("Mul_2b_p_22", log.mul_2b_p_22);
    x.close("MulA");
    x.timed("TranspMultiplyCol", log.transp_multiply_col);
    x.timed("MatrixVectorMulRM", log.matrix_vector_mul_rm);
    x.timed("MatrixVectorMulRMinSubspace", log.mul_rm_in_subspace);
    x.close("MulCM");
    x.close("MatrixMultiplicationData");
}

void SolveDetailData(XmlText& x, const SolverLog& log)
{
    x.open("SolveDetailData");
    x.open("AssemblyData");
    x.empty("MatrixAssembly", {Attr("Time", log.matrix_assembly.seconds), Attr("NumCalls", log.matrix_assembly.calls),
                               Attr("AssembleStiffness", log.assemble_stiffness.seconds),
                               Attr("CalculateMatrix", log.calculate_matrix.seconds),
                               Attr("AssemblyTime", log.assembly_time.seconds),
                               Attr("AssemblyTimeCalls", log.assembly_time.calls)});
    x.close("AssemblyData");
    x.open("SparseSolveData");
    x.empty("Data", {Attr("SparseRatio", log.sparse_ratio), Attr("SparseNonZeros", log.sparse_non_zeros),
                     Attr("K12NonZeros", log.k12_non_zeros), Attr("K22NonZeros", log.k22_non_zeros),
                     Attr("FillB1B2Time", log.fill_b1b2_time.seconds),
                     Attr("FactorB1B2Time", log.factor_b1b2_time.seconds),
                     Attr("SolveSparseTime", log.solve_sparse_time.seconds)});
    x.close("SparseSolveData");
    // Called between two sections, which places the multiplication figures after the sparse solve
    // and before SolveData.
    MatrixMultiplicationData(x, log);
    x.open("SolveData");
    x.data(log.solve);
    x.open("RefinedModelSolveData");
    x.data(log.refined_model_solve);
    x.timed("SolveCourseModelData", log.solve_coarse_model);
    x.close("RefinedModelSolveData");
    x.open("CGIterationsData");
    x.empty("Data", {Attr("NumIterations", log.num_iterations)});
    // The element appears only when at least one stop was counted, so a reader must accept its
    // absence.
    if (log.stagnation_stops > 0)
        x.empty("Stagnation", {Attr("NumStops", log.stagnation_stops),
                               Attr("LargestRelativeResidual", log.stagnation_residual)});
    x.close("CGIterationsData");
    x.close("SolveData");
    x.open("PostProcessData");
    x.empty("StressComputation", {Attr("Time", log.stress_computation.seconds),
                                  Attr("NumCalls", log.stress_computation.calls),
                                  Attr("ReactionForceTime", log.reaction_force_time.seconds)});
    x.close("PostProcessData");
    x.open("MemoryConsumptionData");
    x.empty("Memory", {Attr("WorkingSetSize", log.working_set), Attr("PeakWorkingSetSize", log.peak_working_set),
                       Attr("VirtualMemorySize", log.virtual_memory),
                       Attr("PeakVirtualMemorySize", log.peak_virtual_memory)});
    x.close("MemoryConsumptionData");
    x.close("SolveDetailData");
}

std::string TwoDigits(int a, int b, int c, char separator)
{
    // Three ints of at most 11 characters, two separators and the end mark need 36 bytes, so the
    // buffer holds any input.
    char text[48];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", a, separator, b, separator, c);
    return text;
}

// Narrows to the 32 bits that Attr takes. Values up to 4294967295 pass unchanged; larger ones wrap
// modulo 2^32.
uint32_t Count(int64_t n) { return static_cast<uint32_t>(n); }

template <typename Manager>
uint32_t ContactCount(const Manager& manager)
{
    // Both lists count as contacts, 3 and 2 giving 5, and the sum is made in 64 bits before it is
    // narrowed.
    return Count(static_cast<int64_t>(manager.contacts.size()) + static_cast<int64_t>(manager.pinContacts.size()));
}

} // namespace

std::string XmlLogDocument(const SolverLog& log, const std::tm& local)
{
    XmlText x;
    // No line end follows the declaration, so the root tag opens on the same line.
    x.str() = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
    x.open("SolverLogFile");
    // tm_mon counts from 0 and tm_year from 1900: month 6, day 4 and year 125 give 07/04/25.
    const std::string date = TwoDigits(local.tm_mon + 1, local.tm_mday, local.tm_year % 100, '/');
    const std::string time = TwoDigits(local.tm_hour, local.tm_min, local.tm_sec, ':');
    x.empty("LogHeader", {Attr("Date", date.c_str()), Attr("StartTime", time.c_str())});
    ModelData(x, log);
    SolveSummary(x, log);
    ContactsData(x, log);
    SolveDetailData(x, log);
    x.close("SolverLogFile");
    return x.str();
}

// Reads the globals as they stand at the call, so it must run while they still describe the solved
// model.
void TakeModelFigures(SolverLog* log)
{
    log->num3d_nodes = Count(num3Dnodes);
    log->num3d_edges = Count(num3Dedges);
    log->num6d_nodes = Count(num6Dnodes);
    log->num6d_edges = Count(num6Dedges);
    log->num_solid_elems = Count(mesh_header[MH_SOLID_ELEMS]);
    log->num_shell_elems = Count(mesh_header[MH_SHELL_ELEMS]);
    // The generic lambda lets one count serve whichever manager type is active.
    log->num_contacts = WithActiveManager([](const auto& manager) { return ContactCount(manager); });
    log->num_super_components = Count(num_super_components);
    log->k12_non_zeros = Count(k12_non_zeros);
    log->k22_non_zeros = Count(k22_non_zeros);
}

void WriteXmlLog(const SolverLog& log, const std::string& path)
{
    if (path.size() < SHORTEST_PATH)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Built before the file is opened, because opening with mode w empties an existing log.
    const std::string document = XmlLogDocument(log, local);
    FILE* f = std::fopen(path.c_str(), "w");
    bool written = f && std::fprintf(f, "%s\n", document.c_str()) >= 0;
    // Buffered text may reach the disk only on closing, so a failure here also counts as not
    // written. The file is closed even when the print failed.
    if (f && std::fclose(f) != 0)
        written = false;
    if (!written)
        FileWarning("The XML solver log could not be written to %s", path.c_str());
}

void FinishXmlLog()
{
    constexpr double MEGABYTE = 9.5367431640625e-07; // 2^-20
    // The memory figures are taken even without the XML option, so solver_log holds them in either
    // case. The factor turns 524288000 into 500.
    solver_log.working_set = GetWorkingSetSize() * MEGABYTE;
    solver_log.peak_working_set = GetPeakWorkingSetSize() * MEGABYTE;
    solver_log.virtual_memory = GetVirtualMemorySize() * MEGABYTE;
    solver_log.peak_virtual_memory = GetPeakVirtualMemorySize() * MEGABYTE;
    if (xmlLog_given) {
        // Must come before the write, which only reads the log.
        TakeModelFigures(&solver_log);
        WriteXmlLog(solver_log, xmlLog);
    }
}
