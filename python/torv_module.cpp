// torv_module.cpp - _torv, the native half of the torv Python package: a TORV plug-in loaded
// into the Python process through its C interface (dlopen + queryExport, as the torv host loads
// it), with the host's callbacks implemented for Python.
//
// The plug-in calls back through bare C function pointers without a context, and it keeps one
// executive per loaded module. So each session loads a private copy of the plug-in file (a
// fresh executive, whatever sessions came before) and at most one session is open at a time:
// the callbacks reach it through the one pointer below.
#include <dlfcn.h>
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugin_api.h"
#include "logging/run_data_names.h"
#include "logging/run_data_reader.h"
#include "plugin_module.h"
#include "svg_plot.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

class NativeSession;
NativeSession* openSession = nullptr;

constexpr std::string_view kPlotNotice = "Plot written to ";

// One sendJacobian matrix, as handed over.
struct HandedMatrix {
  int ns = 0, nc = 0, no = 0;
  double time = 0.0;
  std::vector<double> values;  // (ns+no) x (ns+nc), column by column
};

// Type word bits of a dictionary row.
constexpr std::int32_t kDataTypeMask = 15;
constexpr int kDescriptorShift = 8;
constexpr std::size_t kRowLimit = 100000;
constexpr int kMostDimensions = 64;

// The working directory for the duration of one call into the plug-in, when the session has a
// directory of its own: the executive opens its files by names relative to it.
class DirectoryScope {
 public:
  explicit DirectoryScope(const std::string& directory) {
    if (directory.empty()) return;
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || ::chdir(directory.c_str()) != 0) {
      const int code = errno;
      if (previous_ >= 0) ::close(previous_);
      previous_ = -1;
      throw std::runtime_error("cannot enter the session directory " + directory + ": " +
                               std::strerror(code));
    }
  }
  ~DirectoryScope() {
    if (previous_ < 0) return;
    [[maybe_unused]] const int back = ::fchdir(previous_);
    ::close(previous_);
  }
  DirectoryScope(const DirectoryScope&) = delete;
  DirectoryScope& operator=(const DirectoryScope&) = delete;

 private:
  int previous_ = -1;
};

class NativeSession {
 public:
  NativeSession(const std::string& plugin, const std::string& directory,
                const std::string& arguments, const std::string& helpRoot)
      : directory_(directory) {
    if (openSession != nullptr) {
      throw std::runtime_error(
          "a torv session is already open in this process; close it first (Session.close() or "
          "a with block): the plug-in's callbacks serve one session at a time");
    }
    std::error_code ec;
    if (!fs::is_regular_file(plugin, ec)) {
      throw std::runtime_error("cannot load plug-in " + plugin + ": no such file");
    }
    const std::string absolute = fs::absolute(plugin, ec).string();
    std::string pattern = (fs::temp_directory_path(ec) / "torv-python-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("cannot make a private directory: ") +
                               std::strerror(errno));
    }
    privateDirectory_ = pattern;
    // A module already loaded under a path is loaded once: a private copy gives this session an
    // executive of its own.
    // The copy goes to PRIVATE/bin, with PRIVATE/etc leading to the help library of the
    // installation the plug-in came from, where the executive looks for it beside a module.
    fs::create_directory(fs::path(privateDirectory_) / "bin", ec);
    copy_ = (fs::path(privateDirectory_) / "bin" / fs::path(absolute).filename()).string();
    fs::copy_file(absolute, copy_, ec);
    std::string error;
    if (ec) error = "cannot copy plug-in " + plugin + ": " + ec.message();
    for (const fs::path& root :
         {fs::path(helpRoot), fs::path(absolute).parent_path().parent_path()}) {
      std::error_code missing;
      if (root.empty() || !fs::exists(root / "etc" / "torvhlp.hlb", missing)) continue;
      fs::create_directory_symlink(fs::absolute(root / "etc", missing),
                                   fs::path(privateDirectory_) / "etc", missing);
      break;
    }
    if (error.empty() && !module_.load(copy_, error)) {
      const std::size_t at = error.find(copy_);
      if (at != std::string::npos) error.replace(at, copy_.size(), plugin);
    }
    if (!error.empty()) {
      fs::remove_all(privateDirectory_, ec);
      throw std::runtime_error(error);
    }
    plotDirectory_ = (fs::path(privateDirectory_) / "plots").string();
    fs::create_directory(plotDirectory_, ec);
    plots_ = std::make_unique<torv::host::SvgPlotWriter>(
        plotDirectory_, [this](std::string_view text) { plotNotice(text); },
        [this](std::string_view text) { outputLine(text); });
    descriptors_ = lookUpDescriptors();
    openSession = this;
    try {
      DirectoryScope scope(directory_);
      std::vector<char> argumentText(arguments.begin(), arguments.end());
      argumentText.push_back('\0');
      module_.entries().modelInit(absolute.c_str(), argumentText.data(), &registerCallback);
      started_ = true;
    } catch (...) {
      openSession = nullptr;
      fs::remove_all(privateDirectory_, ec);
      throw;
    }
  }

  ~NativeSession() { close(); }
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;

  // The executive closes down; its files are complete afterwards. The module stays mapped (its
  // exit-time code may still run), the private copy's file goes.
  void close() {
    if (started_ && !finished_ && !aborted_) {
      try {
        DirectoryScope scope(directory_);
        module_.entries().quitSimModel();
      } catch (...) {
        module_.entries().quitSimModel();
      }
    }
    started_ = false;
    if (plots_) plots_->finish();
    if (openSession == this) openSession = nullptr;
    std::error_code ec;
    if (!privateDirectory_.empty()) fs::remove_all(privateDirectory_, ec);
    privateDirectory_.clear();
  }

  bool isOpen() const { return started_; }

  // One command line: (output text, error messages seen, SVG pages, finished). A Ctrl-C seen
  // while it ran stopped the work at its next check; the KeyboardInterrupt is raised now.
  py::tuple command(const std::string& line, bool echo) {
    requireOpen();
    output_.clear();
    pages_.clear();
    echo_ = echo;
    const long errorsBefore = errorCount();
    int status = TORV_STATUS_RUN;
    {
      DirectoryScope scope(directory_);
      module_.entries().execSimCommand(line.c_str(), static_cast<int>(line.size()), &status);
    }
    if (status == TORV_STATUS_FINISHED) finished_ = true;
    const bool failed = errorCount() != errorsBefore;
    py::list pages;
    for (const std::string& path : pages_) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      pages.append(text.str());
      std::remove(path.c_str());
    }
    std::string output = std::move(output_);
    output_.clear();
    if (interrupt_.pending) {
      interrupt_.pending = false;
      PyErr_Restore(interrupt_.type, interrupt_.value, interrupt_.traceback);
      interrupt_ = {};
      throw py::error_already_set();
    }
    return py::make_tuple(output, failed, pages, finished_);
  }

  std::string query(int question, const std::string& subject) {
    requireOpen();
    return torv::host::askPlugin(module_.entries(), question, subject.c_str());
  }

  // A model variable read straight from its storage: a Python number or bool, a NumPy array
  // (column-major dimensions, as the dictionary gives them) with its lower bounds; None when
  // the model dictionary has no such name or its type is not a number.
  py::object read(const std::string& name) {
    requireOpen();
    const PluginRow row = findRow(name);
    if (row.name.empty()) return py::none();
    const int type = row.typeWord & kDataTypeMask;
    if (type < 1 || type > 4) return py::none();
    void* storage = nullptr;
    if (module_.entries().hostQuery == nullptr ||
        module_.entries().hostQuery(TORV_QUERY_BLOCK_STORAGE, row.block.c_str(), &storage,
                                    static_cast<int>(sizeof storage)) != 1 ||
        storage == nullptr || row.offset < 0) {
      return py::none();
    }
    const auto* at = static_cast<const unsigned char*>(storage) + row.offset;
    std::vector<py::ssize_t> shape;
    std::vector<int> lower;
    const int descriptor = row.typeWord >> kDescriptorShift;
    if (descriptor > 0 && descriptors_ != nullptr) {
      for (int k = 0; k < kMostDimensions; ++k) {
        const std::int32_t lo = descriptors_[descriptor - 1 + 2 * k];
        const std::int32_t hi = descriptors_[descriptor + 2 * k];
        if (lo == 0 && hi == -1) break;
        if (hi < lo) return py::none();
        shape.push_back(hi - lo + 1);
        lower.push_back(lo);
      }
    }
    std::size_t count = 1;
    for (py::ssize_t extent : shape) count *= static_cast<std::size_t>(extent);
    auto element = [&](std::size_t k) -> double {
      switch (type) {
        case 1: {
          float f;
          std::memcpy(&f, at + 4 * k, sizeof f);
          return f;
        }
        case 2:
        case 3: {
          std::int32_t w;
          std::memcpy(&w, at + 4 * k, sizeof w);
          return type == 2 ? static_cast<double>(w) : static_cast<double>(w & 1);
        }
        default: {
          double d;
          std::memcpy(&d, at + 8 * k, sizeof d);
          return d;
        }
      }
    };
    if (shape.empty()) {
      if (type == 2) return py::int_(static_cast<long>(element(0)));
      if (type == 3) return py::bool_(element(0) != 0.0);
      return py::float_(element(0));
    }
    std::vector<py::ssize_t> strides;
    py::ssize_t stride = static_cast<py::ssize_t>(sizeof(double));
    for (py::ssize_t extent : shape) {
      strides.push_back(stride);
      stride *= extent;
    }
    py::array_t<double> values(shape, strides);
    double* out = values.mutable_data();
    for (std::size_t k = 0; k < count; ++k) out[k] = element(k);
    const char* kind = type == 2 ? "integer" : type == 3 ? "logical" : "real";
    return py::make_tuple(values, lower, kind);
  }

  // The last completed sendJacobian hand-over: its matrices, as (ns, nc, no, time, L).
  py::list jacobians() const {
    py::list out;
    for (const HandedMatrix& m : handedOver_) {
      const auto rows = static_cast<py::ssize_t>(m.ns + m.no);
      const auto columns = static_cast<py::ssize_t>(m.ns + m.nc);
      py::array_t<double> l({rows, columns}, {static_cast<py::ssize_t>(sizeof(double)),
                                              static_cast<py::ssize_t>(sizeof(double)) * rows});
      std::memcpy(l.mutable_data(), m.values.data(), m.values.size() * sizeof(double));
      out.append(py::make_tuple(m.ns, m.nc, m.no, m.time, l));
    }
    return out;
  }

  std::string directory() const { return directory_; }

 private:
  struct PluginRow {
    std::string name;
    std::int32_t typeWord = 0;
    std::int32_t offset = 0;
    std::string block;
  };

  struct Interrupt {
    bool pending = false;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
  };

  void requireOpen() const {
    if (!started_) throw std::runtime_error("the torv session is closed");
    if (finished_) throw std::runtime_error("the torv session has finished (QUIT or STOP)");
  }

  long errorCount() const {
    const std::string text = torv::host::askPlugin(module_.entries(), TORV_QUERY_ERROR_COUNT);
    return text.empty() ? 0 : std::stol(text);
  }

  const std::int32_t* lookUpDescriptors() const {
    void* handle = ::dlopen(copy_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto queryExport = reinterpret_cast<TorvQueryExportFn>(::dlsym(handle, "queryExport"));
    void* address = nullptr;
    const bool found = queryExport != nullptr && queryExport("zzdctd", &address) == 1;
    ::dlclose(handle);  // the load's own reference keeps it mapped
    return found ? static_cast<const std::int32_t*>(address) : nullptr;
  }

  PluginRow findRow(const std::string& wanted) const {
    const std::int32_t* rows = module_.entries().dictionaryRows;
    const char* names = module_.entries().dictionaryNames;
    if (rows == nullptr || names == nullptr) return {};
    const std::size_t namesLength = std::strlen(names);
    std::string block;
    for (std::size_t row = 0; row < kRowLimit; ++row) {
      const std::int32_t position = rows[3 * row + 2];
      if (position <= 0 || static_cast<std::size_t>(position) > namesLength) break;
      const char* start = names + position - 1;
      const char* end = std::strchr(start, ';');
      std::string name = end != nullptr ? std::string(start, end) : std::string(start);
      if ((rows[3 * row] & kDataTypeMask) == 0) {
        block = name.size() >= 2 && name.front() == '/' && name.back() == '/'
                    ? name.substr(1, name.size() - 2)
                    : name;
        continue;
      }
      if (name == wanted) return {name, rows[3 * row], rows[3 * row + 1], block};
    }
    return {};
  }

  void outputLine(std::string_view text) {
    output_.append(text);
    output_.push_back('\n');
    if (!echo_) return;
    // A failing sys.stdout must not unwind through the plug-in.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    try {
      py::module_::import("sys").attr("stdout").attr("write")(std::string(text) + "\n");
    } catch (...) {
      PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
  }

  void plotNotice(std::string_view text) {
    if (text.substr(0, kPlotNotice.size()) == kPlotNotice) {
      pages_.emplace_back(text.substr(kPlotNotice.size()));
    } else {
      outputLine(text);
    }
  }

  // ---- the callbacks ----

  static void onAbort() {
    if (openSession == nullptr) return;
    openSession->aborted_ = true;
    openSession->plots_->finish();
    // The plug-in ends the process next, so the lines that say why (the table space's size,
    // say) would go with it when they were only being collected.
    if (!openSession->echo_ && !openSession->output_.empty()) {
      std::fwrite(openSession->output_.data(), 1, openSession->output_.size(), stderr);
      openSession->output_.clear();
    }
    std::fflush(stdout);
    std::fflush(stderr);
  }

  static int onEatMessages() {
    if (openSession == nullptr) return 0;
    // Python's own SIGINT handler only notes the signal; running the handlers here turns a
    // Ctrl-C into a KeyboardInterrupt, kept until the command returns.
    if (openSession->interrupt_.pending) return 1;
    if (PyErr_CheckSignals() != 0) {
      Interrupt& i = openSession->interrupt_;
      PyErr_Fetch(&i.type, &i.value, &i.traceback);
      i.pending = true;
      return 1;
    }
    return 0;
  }

  static void onOutputText(const char* text, int length) {
    if (openSession == nullptr) return;
    std::string_view line(text != nullptr ? text : "",
                          text != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0);
    openSession->outputLine(line);
  }

  static int onCrtPlot(float* x, float* y, int* code, int* op) {
    if (openSession == nullptr || x == nullptr || y == nullptr || code == nullptr ||
        op == nullptr) {
      return 0;
    }
    return openSession->plots_->primitive(*x, *y, *code, *op);
  }

  static void onSendJacobian(int* first, int* /*second*/, int* timeLow, int* timeHigh,
                             const char* /*name*/, int* ns, int* nc, int* no, void* data,
                             int* /*status*/) {
    if (openSession == nullptr || first == nullptr || ns == nullptr || nc == nullptr ||
        no == nullptr) {
      return;
    }
    NativeSession& s = *openSession;
    if (*first == -2) {  // a run's hand-over opens
      s.receiving_.clear();
    } else if (*first == -1) {  // the hand-over is complete
      s.handedOver_ = std::move(s.receiving_);
      s.receiving_.clear();
    } else if (*first >= 0 && *ns >= 0 && *nc >= 0 && *no >= 0) {
      HandedMatrix m;
      m.ns = *ns;
      m.nc = *nc;
      m.no = *no;
      if (timeLow != nullptr && timeHigh != nullptr) {
        const int words[2] = {*timeLow, *timeHigh};
        std::memcpy(&m.time, words, sizeof m.time);
      }
      const std::size_t size =
          static_cast<std::size_t>(m.ns + m.no) * static_cast<std::size_t>(m.ns + m.nc);
      if (size > 0 && data == nullptr) return;
      const auto* values = static_cast<const double*>(data);
      m.values.assign(values, values + size);
      s.receiving_.push_back(std::move(m));
    }
  }

  static int registerCallback(const char* name, void** slot) {
    if (name == nullptr || slot == nullptr) return 0;
    const std::string_view n = name;
    void* function = nullptr;
    if (n == "abort") function = reinterpret_cast<void*>(static_cast<TorvAbortFn>(&onAbort));
    if (n == "eatMessages") {
      function = reinterpret_cast<void*>(static_cast<TorvEatMessagesFn>(&onEatMessages));
    }
    if (n == "outputText") {
      function = reinterpret_cast<void*>(static_cast<TorvOutputTextFn>(&onOutputText));
    }
    if (n == "crtPlot") function = reinterpret_cast<void*>(static_cast<TorvCrtPlotFn>(&onCrtPlot));
    if (n == "sendJacobian") {
      function = reinterpret_cast<void*>(static_cast<TorvSendJacobianFn>(&onSendJacobian));
    }
    if (function == nullptr) return 0;
    *slot = function;
    return 1;
  }

  std::string directory_;
  std::string privateDirectory_;
  std::string copy_;
  std::string plotDirectory_;
  torv::host::PluginModule module_;
  std::unique_ptr<torv::host::SvgPlotWriter> plots_;
  const std::int32_t* descriptors_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  bool echo_ = false;
  std::string output_;
  std::vector<std::string> pages_;
  Interrupt interrupt_;
  std::vector<HandedMatrix> receiving_;
  std::vector<HandedMatrix> handedOver_;
};

// The runs of a run-data file under the PREPARE list of its names file: (names, [(run,
// samples x entries array)]), one item a stretch of one run in file order, and a warning text
// ("" when the file was read to its end).
py::tuple readRunData(const std::string& path) {
  torv::RecordedList list;
  std::string reason;
  const std::string namesFile = torv::namesFileFor(path);
  const int code = torv::readRecordedList(namesFile, list, reason);
  if (code == ENOENT) {
    throw std::runtime_error(path + ": no names file beside it (" + namesFile +
                             "): the run data cannot be told apart");
  }
  if (code != 0) {
    throw std::runtime_error(namesFile + ": " + (code == EINVAL ? reason : std::strerror(code)));
  }
  py::list names;
  for (const torv::RecordedEntry& e : list.entries) names.append(e.text());
  py::list runs;
  if (list.nvars <= 0) return py::make_tuple(names, runs, std::string());
  torv::RunDataRecords reader(path, list);
  const auto width = static_cast<std::size_t>(list.nvars);
  std::vector<double> values;
  int run = 0;
  bool open = false;
  auto finishRun = [&] {
    if (!open) return;
    const auto rows = static_cast<py::ssize_t>(values.size() / width);
    py::array_t<double> a({rows, static_cast<py::ssize_t>(width)});
    std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(double));
    runs.append(py::make_tuple(run, a));
    values.clear();
  };
  while (reader.next()) {
    if (!open || reader.runNumber() != run) {
      finishRun();
      run = reader.runNumber();
      open = true;
    }
    for (int entry = 1; entry <= list.nvars; ++entry) values.push_back(reader.value(entry));
  }
  finishRun();
  std::string warning;
  switch (reader.stop()) {
    case torv::RunDataRecords::Stop::NotRunData:
      throw std::runtime_error(path + ": not a run-data file" +
                               (reader.why().empty() ? "" : ": " + reader.why()));
    case torv::RunDataRecords::Stop::OtherList:
      throw std::runtime_error(path + ": written with " + std::to_string(reader.fileVariables()) +
                               " variables a sample, its names file lists " +
                               std::to_string(list.nvars));
    case torv::RunDataRecords::Stop::Damaged:
      warning = path + ": damaged or truncated after " + std::to_string(reader.samples()) +
                " samples (" + reader.why() + " at byte " + std::to_string(reader.offset()) +
                "): those samples kept";
      break;
    default:
      break;
  }
  return py::make_tuple(names, runs, warning);
}

}  // namespace

PYBIND11_MODULE(_torv, m) {
  m.doc() = "The native half of the torv package: a TORV plug-in driven in-process.";
  py::class_<NativeSession>(m, "NativeSession")
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&>(),
           py::arg("plugin"), py::arg("directory"), py::arg("arguments"), py::arg("help_root"))
      .def("command", &NativeSession::command, py::arg("line"), py::arg("echo"))
      .def("query", &NativeSession::query, py::arg("question"), py::arg("subject") = "")
      .def("read", &NativeSession::read, py::arg("name"))
      .def("jacobians", &NativeSession::jacobians)
      .def("close", &NativeSession::close)
      .def_property_readonly("open", &NativeSession::isOpen)
      .def_property_readonly("directory", &NativeSession::directory);
  m.def("read_run_data", &readRunData, py::arg("path"));
  m.attr("QUERY_VERSION") = static_cast<int>(TORV_QUERY_VERSION);
  m.attr("QUERY_PREPARE_LIST") = static_cast<int>(TORV_QUERY_PREPARE_LIST);
  m.attr("QUERY_RUN_DATA_FILE") = static_cast<int>(TORV_QUERY_RUN_DATA_FILE);
  m.attr("QUERY_ANALYSIS_LIST") = static_cast<int>(TORV_QUERY_ANALYSIS_LIST);
  m.attr("QUERY_ANALYSIS_RESULT") = static_cast<int>(TORV_QUERY_ANALYSIS_RESULT);
  m.attr("QUERY_SYSTEM_NAMES") = static_cast<int>(TORV_QUERY_SYSTEM_NAMES);
}
