// A calculation-object library. Methods: "scale" (input kPa, output bar, output = 2 * input,
// with its derivative), "pair" (inputs of lengths 2 and 1 in m and s, output of length 2 in
// m/s, output i = input i / the third input, no derivatives), "negative" (a negative input
// count), "badlength" (a negative length), "throw" (throws), "matrix" (inputs of lengths 2
// and 1 in kPa and m, outputs of length 1 in bar and m, y = A u with A = (1 2 3; 4 5 6) and
// its derivatives), "fail" (input and output in m, output = input^2 without derivatives,
// written before the call fails with "too large" for an input above 1); any other name is
// unknown. "lin13" (inputs of lengths 1 and 3 in m, one output of length 2 in m, y = B u with
// B = (1 2 3 4; 5 6 7 8) and its derivatives); "constant" (no input, one output 42);
// "percent" (no input, one output, fails with the message "100% sure: %s %d"); "split" (one
// input in m, outputs of lengths 1 and 3 in m: u, then u, 2u, 3u, with derivatives). Every calc appends "calc <method id>:<inputs as %.17g, comma-separated>;" to
// kuta_test_calc_log(), which kuta_test_control("reset", 0) empties as well.
// Built with BAD_UNIT_TEXT, "scale" declares an output unit text that is no unit.
// kuta_test_control("create", s) makes the next creates end with status s (3: throw); kuta_test_log()
// lists the calls received since kuta_test_control("reset", 0).
#include <stdexcept>
#include <string>

#include "plugins/plugin_support.h"

namespace {

std::string callLog;
std::string calcLog;
int createStatus = KUTA_STATUS_OK;
int instances = 0;

#ifdef BAD_UNIT_TEXT
const char* const scaleOutputUnit = "m^^2";
#else
const char* const scaleOutputUnit = "bar";
#endif

void setUnit(char* buffer, const char* unit) { std::snprintf(buffer, KUTA_PLUGIN_TEXT_SIZE, "%s", unit); }

}  // namespace

KUTA_PLUGIN_ENTRY void kuta_test_control(const char* what, int value) {
  std::string w = what;
  if (w == "reset") {
    callLog.clear();
    calcLog.clear();
    createStatus = KUTA_STATUS_OK;
  } else if (w == "create") {
    createStatus = value;
  }
}

KUTA_PLUGIN_ENTRY const char* kuta_test_log() { return callLog.c_str(); }

KUTA_PLUGIN_ENTRY const char* kuta_test_calc_log() { return calcLog.c_str(); }

KUTA_PLUGIN_ENTRY void ko_create_(int* handle, int* status, char* message) {
  *handle = ++instances;
  callLog += "create;";
  if (createStatus == 3) throw std::runtime_error("create thrown");
  if (createStatus == KUTA_STATUS_ERROR) return report(status, message, createStatus, "create refused");
  if (createStatus == KUTA_STATUS_WARNING) return report(status, message, createStatus, "create warned");
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ko_destroy_(int* handle, int* status, char* message) {
  callLog += "destroy " + std::to_string(*handle) + ";";
  report(status, message, KUTA_STATUS_OK, "");
}

// Logs "name:type:count:value:text,text;" and succeeds, except for the names "reject"
// (error), "caution" (warning) and "throw".
KUTA_PLUGIN_ENTRY void ko_set_parameter_(int*, const char* name, int* type, int* count, double* value, char** texts,
                                         int* status, char* message) {
  std::string n = name;
  if (n == "throw") throw std::runtime_error("parameter thrown");
  char head[128];
  std::snprintf(head, sizeof head, "%s:%d:%d:%g:", name, *type, *count, *type == KUTA_PARAMETER_TEXT ? 0.0 : *value);
  callLog += head;
  for (int i = 0; texts && i < *count; ++i) callLog += std::string(i ? "," : "") + texts[i];
  callLog += ";";
  if (n == "reject") return report(status, message, KUTA_STATUS_ERROR, "parameter reject rejected");
  if (n == "caution") return report(status, message, KUTA_STATUS_WARNING, "parameter caution noted");
  report(status, message, KUTA_STATUS_OK, "");
}

KUTA_PLUGIN_ENTRY void ko_check_method_(int*, const char* method, int* methodId, int* numInputs, int* numOutputs,
                                        int* status, char* message) {
  std::string m = method;
  report(status, message, KUTA_STATUS_OK, "");
  if (m == "scale") {
    *methodId = 1;
    *numInputs = 1;
    *numOutputs = 1;
  } else if (m == "pair") {
    *methodId = 2;
    *numInputs = 2;
    *numOutputs = 1;
  } else if (m == "negative") {
    *methodId = 3;
    *numInputs = -1;
    *numOutputs = 1;
  } else if (m == "badlength") {
    *methodId = 4;
    *numInputs = 1;
    *numOutputs = 1;
  } else if (m == "throw") {
    throw 42;
  } else if (m == "matrix") {
    *methodId = 5;
    *numInputs = 2;
    *numOutputs = 2;
  } else if (m == "fail") {
    *methodId = 6;
    *numInputs = 1;
    *numOutputs = 1;
  } else if (m == "lin13") {
    *methodId = 7;
    *numInputs = 2;
    *numOutputs = 1;
  } else if (m == "constant" || m == "percent") {
    *methodId = m == "constant" ? 8 : 9;
    *numInputs = 0;
    *numOutputs = 1;
  } else if (m == "split") {
    *methodId = 10;
    *numInputs = 1;
    *numOutputs = 2;
  } else {
    char text[300];
    std::snprintf(text, sizeof text, "no method '%s'", method);
    report(status, message, KUTA_STATUS_ERROR, text);
  }
}

KUTA_PLUGIN_ENTRY void ko_method_details_(int*, const char*, int* methodId, int*, int* inputLengths, int*,
                                          char** inputUnits, int* numOutputs, int* outputLengths, int* outputTypes,
                                          char** outputUnits, int* hasDerivatives, int* status, char* message) {
  report(status, message, KUTA_STATUS_OK, "");
  switch (*methodId) {
    case 1:
      setUnit(inputUnits[0], "kPa");
      setUnit(outputUnits[0], scaleOutputUnit);
      *hasDerivatives = 1;
      break;
    case 2:
      inputLengths[0] = 2;
      setUnit(inputUnits[0], "m");
      setUnit(inputUnits[1], "s");
      outputLengths[0] = 2;
      outputTypes[0] = 3;
      setUnit(outputUnits[0], "m/s");
      *numOutputs = 5;  // a count written back here is not taken
      break;
    case 4:
      inputLengths[0] = -3;
      break;
    case 5:
      inputLengths[0] = 2;
      setUnit(inputUnits[0], "kPa");
      setUnit(inputUnits[1], "m");
      setUnit(outputUnits[0], "bar");
      setUnit(outputUnits[1], "m");
      *hasDerivatives = 1;
      break;
    case 6:
      setUnit(inputUnits[0], "m");
      setUnit(outputUnits[0], "m");
      break;
    case 7:
      inputLengths[1] = 3;
      setUnit(inputUnits[0], "m");
      setUnit(inputUnits[1], "m");
      outputLengths[0] = 2;
      setUnit(outputUnits[0], "m");
      *hasDerivatives = 1;
      break;
    case 8:
    case 9:
      setUnit(outputUnits[0], "m");
      break;
    case 10:
      setUnit(inputUnits[0], "m");
      outputLengths[1] = 3;
      setUnit(outputUnits[0], "m");
      setUnit(outputUnits[1], "m");
      *hasDerivatives = 1;
      break;
  }
}

KUTA_PLUGIN_ENTRY void ko_calc_(int*, const char*, int* methodId, int*, int*, int* totalInputLength, double* inputs,
                                int*, int*, int* totalOutputLength, double* outputs, int* calcDerivatives,
                                double* derivatives, int* status, char* message) {
  report(status, message, KUTA_STATUS_OK, "");
  calcLog += "calc " + std::to_string(*methodId) + ":";
  for (int j = 0; j < *totalInputLength; ++j) {
    char number[40];
    std::snprintf(number, sizeof number, "%s%.17g", j ? "," : "", inputs[j]);
    calcLog += number;
  }
  calcLog += ";";
  if (*methodId == 1) {
    if (*totalInputLength != 1 || *totalOutputLength != 1)
      return report(status, message, KUTA_STATUS_ERROR, "wrong sizes");
    if (inputs[0] < 0) return report(status, message, KUTA_STATUS_ERROR, "negative input");
    outputs[0] = 2 * inputs[0];
    if (*calcDerivatives) derivatives[0] = 2;
  } else if (*methodId == 2) {
    if (*totalInputLength != 3 || *totalOutputLength != 2)
      return report(status, message, KUTA_STATUS_ERROR, "wrong sizes");
    outputs[0] = inputs[0] / inputs[2];
    outputs[1] = inputs[1] / inputs[2];
  } else if (*methodId == 5) {
    if (*totalInputLength != 3 || *totalOutputLength != 2)
      return report(status, message, KUTA_STATUS_ERROR, "wrong sizes");
    const double a[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int k = 0; k < 2; ++k) {
      outputs[k] = 0;
      for (int j = 0; j < 3; ++j) {
        outputs[k] += a[k][j] * inputs[j];
        if (*calcDerivatives) derivatives[k * 3 + j] = a[k][j];
      }
    }
  } else if (*methodId == 7) {
    if (*totalInputLength != 4 || *totalOutputLength != 2)
      return report(status, message, KUTA_STATUS_ERROR, "wrong sizes");
    for (int k = 0; k < 2; ++k) {
      outputs[k] = 0;
      for (int j = 0; j < 4; ++j) {
        outputs[k] += (4 * k + j + 1) * inputs[j];
        if (*calcDerivatives) derivatives[k * 4 + j] = 4 * k + j + 1;
      }
    }
  } else if (*methodId == 8) {
    outputs[0] = 42;
  } else if (*methodId == 10) {
    if (*totalInputLength != 1 || *totalOutputLength != 4)
      return report(status, message, KUTA_STATUS_ERROR, "wrong sizes");
    const double factors[4] = {1, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
      outputs[k] = factors[k] * inputs[0];
      if (*calcDerivatives) derivatives[k] = factors[k];
    }
  } else if (*methodId == 9) {
    outputs[0] = 0;
    report(status, message, KUTA_STATUS_ERROR, "100% sure: %s %d");
  } else if (*methodId == 6) {
    outputs[0] = inputs[0] * inputs[0];
    if (inputs[0] > 1) return report(status, message, KUTA_STATUS_ERROR, "too large");
  } else {
    report(status, message, KUTA_STATUS_ERROR, "unknown method id");
  }
}
