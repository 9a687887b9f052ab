// Driver of a calculation-object plug-in: a library registered under a plug-in type name
// whose methods the equations call.
#include "solver/calc_object_driver.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "solver/plugin_message.h"

namespace KUTA {

namespace {

// Listed in the order of Entry, so the first name fills entries_[CREATE] and the sixth
// entries_[CALC]; the six names match ENTRY_COUNT.
const char* const entryNames[] = {"ko_create_",       "ko_destroy_",        "ko_set_parameter_",
                                  "ko_check_method_", "ko_method_details_", "ko_calc_"};

// Text buffers of KUTA_PLUGIN_TEXT_SIZE characters handed to a plug-in, released with the object.
class TextBuffers {
public:
  // One block of count times KUTA_PLUGIN_TEXT_SIZE zeroed characters, with pointers_[i] at the
  // start of slot i; storage_ is never resized after this, so the pointers stay valid for the
  // object's life.
  explicit TextBuffers(size_t count) : storage_(count * KUTA_PLUGIN_TEXT_SIZE, '\0'), pointers_(count) {
    for (size_t i = 0; i < count; ++i) pointers_[i] = &storage_[i * KUTA_PLUGIN_TEXT_SIZE];
  }
  void set(size_t i, const std::string& text) {
    // At most KUTA_PLUGIN_TEXT_SIZE - 1 characters are copied, leaving room for the NUL: with a
    // size of S, a text of S + 10 characters keeps its first S - 1.
    size_t n = std::min(text.size(), static_cast<size_t>(KUTA_PLUGIN_TEXT_SIZE - 1));
    std::memcpy(pointers_[i], text.data(), n);
    pointers_[i][n] = '\0';
  }
  // The text of buffer i as the plug-in left it, cut at the buffer's end.
  std::string get(size_t i) const { return std::string(pointers_[i], strnlen(pointers_[i], KUTA_PLUGIN_TEXT_SIZE)); }
  // With no buffers the plug-in receives null instead of the data pointer of an empty vector.
  char** data() { return pointers_.empty() ? nullptr : pointers_.data(); }

private:
  std::vector<char> storage_;
  std::vector<char*> pointers_;
};

// Sum of argument lengths; false when a length is negative or the sum leaves the int range.
bool sumLengths(const std::vector<int>& lengths, int* total) {
  // Summed in long long so the INT_MAX test comes before any int overflow: lengths {INT_MAX, 1}
  // reach INT_MAX + 1 and fail, while an empty list gives a total of 0 and true.
  long long sum = 0;
  for (int length : lengths) {
    if (length < 0) return false;
    sum += length;
    if (sum > INT_MAX) return false;
  }
  *total = static_cast<int>(sum);
  return true;
}

}  // namespace

// A null type name is kept as the empty string; every entry starts null, so call reports an
// invalid plug-in until a load has found them.
CalcObjectDriver::CalcObjectDriver(const char* typeName) : type_(typeName ? typeName : "") {
  for (void*& entry : entries_) entry = nullptr;
}

bool CalcObjectDriver::load(const std::string& name, const char* pathList) {
  // A driver that is already loaded is not loaded again; it answers with loadFailed() as recorded,
  // and a failing base load answers with loadFailed() as it then stands.
  if (isLoaded() || !Loadable::load(name, pathList)) return loadFailed();
  // A library lacking any of the six names is marked failed with a message naming its resolved
  // file, and true (failure) is returned.
  if (!findEntries(entryNames, ENTRY_COUNT, entries_)) {
    setLoadFailed(true);
    formatPluginMessage(getMessage(), "file '%s' is not a valid Plugin", getFileName().c_str());
    return true;
  }
  // Cleared only once all six entries are found, so isValid needs both the library and its
  // entries.
  setLoadFailed(false);
  return false;
}

template <class Function, class... Args>
bool CalcObjectDriver::call(Entry e, const char* operation, int* status, char* message, Args... args) {
  // The stored void* is cast to the function type given as the template argument; each public
  // method pairs its Entry with the matching ko_ type, and a mismatch would call the entry with
  // the wrong signature.
  Function function = reinterpret_cast<Function>(entries_[e]);
  *status = KUTA_STATUS_OK;
  // Reset before the call, so a plug-in that writes nothing leaves status OK and an empty message.
  message[0] = '\0';
  if (!function) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "file '%s' is not a valid Plugin", getFileName().c_str());
    return false;
  }
  bool returned = true;
  // An exception out of the plug-in stops here and becomes an error status naming the operation;
  // returned is false only then or when the entry is missing.
  try {
    // The operation's own arguments come first, and status and message always come last.
    function(args..., status, message);
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "CalcObject::%s unhandled exception catched", operation);
    returned = false;
  }
  // Run after every call, whether it returned or threw, so a plug-in that filled the buffer
  // without a NUL still leaves a terminated message.
  terminatePluginMessage(message);
  return returned;
}

// Each public entry forwards its arguments unchanged and drops call's result; the outcome is left
// in status and message.
void CalcObjectDriver::create(int* handle, int* status, char* message) {
  call<ko_create_t>(CREATE, "create", status, message, handle);
}

void CalcObjectDriver::destroy(int* handle, int* status, char* message) {
  call<ko_destroy_t>(DESTROY, "destroy", status, message, handle);
}

void CalcObjectDriver::set_parameter(int* handle, const char* name, int* type, int* count, double* value,
                                     char** texts, int* status, char* message) {
  call<ko_set_parameter_t>(SET_PARAMETER, "set_parameter", status, message, handle, name, type, count, value, texts);
}

void CalcObjectDriver::check_method(int* handle, const char* method, int* methodId, int* numInputs, int* numOutputs,
                                    int* status, char* message) {
  call<ko_check_method_t>(CHECK_METHOD, "check_method", status, message, handle, method, methodId, numInputs,
                          numOutputs);
}

void CalcObjectDriver::method_details(int* handle, const char* method, int* methodId, int* numInputs,
                                      int* inputLengths, int* inputTypes, char** inputUnits, int* numOutputs,
                                      int* outputLengths, int* outputTypes, char** outputUnits, int* hasDerivatives,
                                      int* status, char* message) {
  call<ko_method_details_t>(METHOD_DETAILS, "method_details", status, message, handle, method, methodId, numInputs,
                            inputLengths, inputTypes, inputUnits, numOutputs, outputLengths, outputTypes, outputUnits,
                            hasDerivatives);
}

void CalcObjectDriver::calc(int* handle, const char* method, int* methodId, int* numInputs, int* inputLengths,
                            int* totalInputLength, double* inputs, int* numOutputs, int* outputLengths,
                            int* totalOutputLength, double* outputs, int* calcDerivatives, double* derivatives,
                            int* status, char* message) {
  call<ko_calc_t>(CALC, "calc", status, message, handle, method, methodId, numInputs, inputLengths, totalInputLength,
                  inputs, numOutputs, outputLengths, totalOutputLength, outputs, calcDerivatives, derivatives);
}

void CalcObjectDriver::passParameter(int* handle, const PluginParameter& parameter, int* status, char* message) {
  // On an invalid driver or a missing entry, status and message keep what the caller put in them.
  if (!isValid() || !entries_[SET_PARAMETER]) return;
  // Text is the default type; Integer and Real replace it and pass parameter.value with count 1.
  int type = KUTA_PARAMETER_TEXT;
  int count = 1;
  double value = parameter.value;
  std::vector<std::string> texts;
  switch (parameter.kind) {
    case PluginParameter::Integer:
      type = KUTA_PARAMETER_INTEGER;
      break;
    case PluginParameter::Real:
      type = KUTA_PARAMETER_REAL;
      break;
    case PluginParameter::Text:
      // A Text parameter with no texts still passes one buffer, holding an empty string.
      texts.assign(1, parameter.texts.empty() ? std::string() : parameter.texts[0]);
      value = 0.0;
      break;
    case PluginParameter::TextList:
      texts = parameter.texts;
      // An empty list gives count 0 and a null texts pointer from TextBuffers::data.
      count = static_cast<int>(texts.size());
      value = 0.0;
      break;
    default:
      // Thrown as a std::string rather than a std::exception; createInstance's catch-all turns it
      // into an error status.
      throw std::string("cannot set plug-in parameters with the given value");
  }
  TextBuffers buffers(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) buffers.set(i, texts[i]);
  ko_set_parameter_t function = reinterpret_cast<ko_set_parameter_t>(entries_[SET_PARAMETER]);
  // The buffers live until this function returns, so the texts handed over are valid only during
  // the call.
  function(handle, parameter.name.c_str(), &type, &count, &value, buffers.data(), status, message);
  terminatePluginMessage(message);
}

void CalcObjectDriver::createInstance(int* handle, const std::vector<PluginParameter>& parameters, int* status,
                                      char* message) {
  // A create that threw has ended the creation: no parameter follows it.
  if (!call<ko_create_t>(CREATE, "create", status, message, handle)) return;
  // Catches the throw for an unsupported value and any exception out of ko_set_parameter_; the
  // loop stops at the first one.
  try {
    for (const PluginParameter& parameter : parameters) {
      // Each parameter call reports into its own status and message; only a worse status
      // replaces what create and the calls before it left.
      int callStatus = KUTA_STATUS_OK;
      char callMessage[KUTA_PLUGIN_MESSAGE_SIZE] = "";
      passParameter(handle, parameter, &callStatus, callMessage);
      // Statuses are compared as numbers, so a higher one counts as worse: after create left 0, a
      // parameter giving 2 sets 2 and its message, and a later 1 leaves both as they are.
      if (callStatus > *status) {
        *status = callStatus;
        std::memcpy(message, callMessage, KUTA_PLUGIN_MESSAGE_SIZE);
      }
    }
  } catch (...) {
    *status = KUTA_STATUS_ERROR;
    // The message names create because the failure ends the creation as a whole, whichever
    // parameter threw.
    formatPluginMessage(message, "CalcObject::create unhandled exception catched");
  }
}

bool CalcObjectDriver::describeMethod(int* handle, const std::string& method, CalcMethodSignature* signature,
                                      int* status, char* message) {
  // Built in a local and copied out only on success, so a failure leaves the caller's signature as
  // it was.
  CalcMethodSignature s;
  check_method(handle, method.c_str(), &s.methodId, &s.numInputs, &s.numOutputs, status, message);
  // A warning status goes on to method_details; only an error stops here.
  if (*status == KUTA_STATUS_ERROR) return false;
  // Negative counts are refused because they would reach assign and TextBuffers as huge sizes.
  if (s.numInputs < 0 || s.numOutputs < 0) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "method '%s' reports %d inputs and %d outputs", method.c_str(), s.numInputs,
                        s.numOutputs);
    return false;
  }
  // Each length and type is 1 before method_details, so a plug-in that fills only some of them
  // leaves 1 for the rest.
  s.inputLengths.assign(s.numInputs, 1);
  s.inputTypes.assign(s.numInputs, 1);
  s.outputLengths.assign(s.numOutputs, 1);
  s.outputTypes.assign(s.numOutputs, 1);
  TextBuffers inputUnits(s.numInputs);
  TextBuffers outputUnits(s.numOutputs);
  // The counts stay those of check_method whatever the plug-in writes into these copies.
  int numInputs = s.numInputs;
  int numOutputs = s.numOutputs;
  method_details(handle, method.c_str(), &s.methodId, &numInputs, s.inputLengths.data(), s.inputTypes.data(),
                 inputUnits.data(), &numOutputs, s.outputLengths.data(), s.outputTypes.data(), outputUnits.data(),
                 &s.hasDerivatives, status, message);
  if (*status == KUTA_STATUS_ERROR) return false;
  // Input lengths {3, 2} give an inputSize of 5; a negative length or a sum past INT_MAX fails the
  // whole description.
  if (!sumLengths(s.inputLengths, &s.inputSize) || !sumLengths(s.outputLengths, &s.outputSize)) {
    *status = KUTA_STATUS_ERROR;
    formatPluginMessage(message, "method '%s' reports an invalid argument length", method.c_str());
    return false;
  }
  // Units are read with get, which stops at the buffer's end even where the plug-in left no NUL.
  for (int i = 0; i < s.numInputs; ++i) s.inputUnits.push_back(inputUnits.get(i));
  for (int i = 0; i < s.numOutputs; ++i) s.outputUnits.push_back(outputUnits.get(i));
  *signature = s;
  return true;
}

}  // namespace KUTA
