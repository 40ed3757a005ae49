// The solver parameters of the eight Digital Annealer client families. Every
// parameter is optional and unset until set; only set parameters travel in a
// request, where the service applies its own defaults to the others. Nothing
// here checks a range: the service judges the values.
//
// Each class lists its parameters twice: VisitValues in the order of the
// JSON members, VisitProperties in the order of the Python properties. The
// accessors are bound to their own object, so a copy never shares state:
// copying copies the values only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "client/accessor.hpp"
#include "client/fujitsu/text_table.hpp"
#include "client/json.hpp"

namespace libkavit::client::fujitsu {

// 0: the first generation's synchronous solve endpoint; 1: the second
// generation's job endpoints.
enum class EndpointVersion : std::int32_t { V1 = 0, V2 = 1 };

enum class SolutionMode : std::int32_t { COMPLETE = 0, QUICK = 1 };
enum class TemperatureMode : std::int32_t { EXPONENTIAL = 0, INVERSE = 1, INVERSE_ROOT = 2 };
enum class NoiseModel : std::int32_t { METROPOLIS = 0, GIBBS = 1 };

inline constexpr TextTable<SolutionMode, 2> SolutionModeTable{{"COMPLETE", "QUICK"}};
inline constexpr TextTable<TemperatureMode, 3> TemperatureModeTable{{"EXPONENTIAL", "INVERSE", "INVERSE_ROOT"}};
inline constexpr TextTable<NoiseModel, 2> NoiseModelTable{{"METROPOLIS", "GIBBS"}};

inline const auto& TableOf(SolutionMode) { return SolutionModeTable; }
inline const auto& TableOf(TemperatureMode) { return TemperatureModeTable; }
inline const auto& TableOf(NoiseModel) { return NoiseModelTable; }

// Initial values of variables: the variable index as decimal text.
using GuidanceConfig = std::unordered_map<std::string, bool>;

// A parameter's getter and setter, bound to the parameter set holding it.
template <class T>
using ClientProperty = OptionalAccessor<T>;

// The fixed expert flag of the expert and plain solver families: read only.
struct ExpertModeProperty {
  std::function<bool()> get;
};

// The common base of the parameter sets (no members).
template <class P>
struct IFujitsuParam {};

namespace detail {

// Renders a set value; real values in the shortest text that reads back as
// the same single-precision number (0.1 as 0.1, 1e-7 never as zero). A
// non-finite value raises std::invalid_argument here, before any request.
inline void AppendValue(utility::json::Object& o, const char* key, std::int32_t v) { o.Append(key, v); }
void AppendValue(utility::json::Object& o, const char* key, float v);
template <class E>
  requires std::is_enum_v<E>
void AppendValue(utility::json::Object& o, const char* key, E v) {
  o.Append(key, [text = TableOf(v).TextOrEmpty(v)](std::string& out) { utility::json::AppendQuoted(out, text); });
}
// Read when the request is rendered (the parameter set must outlive it);
// names are escaped.
void AppendGuidance(utility::json::Object& o, const std::optional<GuidanceConfig>* map);

template <class T>
void AppendIfSet(utility::json::Object& o, const char* key, const std::optional<T>& v) {
  if constexpr (std::is_same_v<T, GuidanceConfig>) {
    if (v) AppendGuidance(o, &v);
  } else {
    if (v) AppendValue(o, key, *v);
  }
}

}  // namespace detail

// The JSON object of a parameter set: "expert_mode" first for the families
// that have it, then the set values in member order.
template <class P>
utility::json::Object ParametersToJson(const P& p) {
  utility::json::Object o;
  if constexpr (requires { p.expert_mode; }) o.Append("expert_mode", p.expert_mode.get());
  p.VisitValues([&o](const char* key, const auto& value) { detail::AppendIfSet(o, key, value); });
  return o;
}

// The parallel-tempering families; Offset is the type of
// offset_increase_rate (an integer in the first generation, a real in the
// second, which also has maximum_replica_temperature).
template <class Self, class Offset, bool SecondGeneration>
class ReplicaParameters : public IFujitsuParam<Self> {
  struct Values {
    std::optional<std::int32_t> number_iterations, number_replicas;
    std::optional<Offset> offset_increase_rate;
    std::optional<float> maximum_replica_temperature;
    std::optional<SolutionMode> solution_mode;
    std::optional<GuidanceConfig> guidance_config;
  } v_;

 protected:
  ReplicaParameters() = default;
  ReplicaParameters(const ReplicaParameters& o) : v_(o.v_) {}
  ReplicaParameters& operator=(const ReplicaParameters& o) {
    v_ = o.v_;
    return *this;
  }

 public:
  ClientProperty<SolutionMode> solution_mode = BindOptionalAccessor(v_.solution_mode);
  ClientProperty<std::int32_t> number_iterations = BindOptionalAccessor(v_.number_iterations);
  ClientProperty<GuidanceConfig> guidance_config = BindOptionalAccessor(v_.guidance_config);
  ClientProperty<std::int32_t> number_replicas = BindOptionalAccessor(v_.number_replicas);
  ClientProperty<Offset> offset_increase_rate = BindOptionalAccessor(v_.offset_increase_rate);
  // Second generation only.
  ClientProperty<float> maximum_replica_temperature = BindOptionalAccessor(v_.maximum_replica_temperature);

  utility::json::Object ToJsonObject() const { return ParametersToJson(*this); }

  template <class F>
  void VisitValues(F&& f) const {
    f("number_iterations", v_.number_iterations);
    f("number_replicas", v_.number_replicas);
    f("offset_increase_rate", v_.offset_increase_rate);
    if constexpr (SecondGeneration) f("maximum_replica_temperature", v_.maximum_replica_temperature);
    f("solution_mode", v_.solution_mode);
    f("guidance_config", v_.guidance_config);
  }
  template <class F>
  static void VisitProperties(F&& f) {
    f("solution_mode", &Self::solution_mode);
    f("number_iterations", &Self::number_iterations);
    f("guidance_config", &Self::guidance_config);
    f("number_replicas", &Self::number_replicas);
    f("offset_increase_rate", &Self::offset_increase_rate);
    if constexpr (SecondGeneration) f("maximum_replica_temperature", &Self::maximum_replica_temperature);
  }
};

class DAPTSolverClientParameters
    : public ReplicaParameters<DAPTSolverClientParameters, std::int32_t, false> {};
class DA2PTSolverClientParameters : public ReplicaParameters<DA2PTSolverClientParameters, float, true> {};

// The annealing-schedule parameters shared by the expert and mixed-mode
// families; Offset is the type of offset_increase_rate (an integer in the
// first generation, a real in the second), WithNoise whether the family
// has noise_model and ExpertFlag whether it has the constant expert flag.
template <class Self, class Offset, bool WithNoise, bool ExpertFlag>
class ScheduleParameters : public IFujitsuParam<Self> {
  struct Values {
    std::optional<std::int32_t> number_iterations, number_runs, temperature_interval;
    std::optional<SolutionMode> solution_mode;
    std::optional<GuidanceConfig> guidance_config;
    std::optional<NoiseModel> noise_model;
    std::optional<Offset> offset_increase_rate;
    std::optional<float> temperature_decay, temperature_start;
    std::optional<TemperatureMode> temperature_mode;
  } v_;

 protected:
  ScheduleParameters() = default;
  ScheduleParameters(const ScheduleParameters& o) : v_(o.v_) {}
  ScheduleParameters& operator=(const ScheduleParameters& o) {
    v_ = o.v_;
    return *this;
  }

 public:
  ClientProperty<SolutionMode> solution_mode = BindOptionalAccessor(v_.solution_mode);
  ClientProperty<std::int32_t> number_iterations = BindOptionalAccessor(v_.number_iterations);
  ClientProperty<GuidanceConfig> guidance_config = BindOptionalAccessor(v_.guidance_config);
  ClientProperty<NoiseModel> noise_model = BindOptionalAccessor(v_.noise_model);  // used when WithNoise
  ClientProperty<std::int32_t> number_runs = BindOptionalAccessor(v_.number_runs);
  ClientProperty<Offset> offset_increase_rate = BindOptionalAccessor(v_.offset_increase_rate);
  ClientProperty<float> temperature_decay = BindOptionalAccessor(v_.temperature_decay);
  ClientProperty<std::int32_t> temperature_interval = BindOptionalAccessor(v_.temperature_interval);
  ClientProperty<float> temperature_start = BindOptionalAccessor(v_.temperature_start);
  ClientProperty<TemperatureMode> temperature_mode = BindOptionalAccessor(v_.temperature_mode);

  utility::json::Object ToJsonObject() const {
    utility::json::Object o;
    if constexpr (ExpertFlag) o.Append("expert_mode", true);
    VisitValues([&o](const char* key, const auto& value) { detail::AppendIfSet(o, key, value); });
    return o;
  }

  template <class F>
  void VisitValues(F&& f) const {
    f("number_iterations", v_.number_iterations);
    f("number_runs", v_.number_runs);
    f("solution_mode", v_.solution_mode);
    f("guidance_config", v_.guidance_config);
    if constexpr (WithNoise) f("noise_model", v_.noise_model);
    f("offset_increase_rate", v_.offset_increase_rate);
    f("temperature_decay", v_.temperature_decay);
    f("temperature_interval", v_.temperature_interval);
    f("temperature_mode", v_.temperature_mode);
    f("temperature_start", v_.temperature_start);
  }
  template <class F>
  static void VisitProperties(F&& f) {
    f("solution_mode", &Self::solution_mode);
    f("number_iterations", &Self::number_iterations);
    f("guidance_config", &Self::guidance_config);
    if constexpr (ExpertFlag) f("expert_mode", &Self::expert_mode);
    if constexpr (WithNoise) f("noise_model", &Self::noise_model);
    f("number_runs", &Self::number_runs);
    f("offset_increase_rate", &Self::offset_increase_rate);
    f("temperature_decay", &Self::temperature_decay);
    f("temperature_interval", &Self::temperature_interval);
    f("temperature_start", &Self::temperature_start);
    f("temperature_mode", &Self::temperature_mode);
  }
};

class DASolverExpertClientParameters
    : public ScheduleParameters<DASolverExpertClientParameters, std::int32_t, true, true> {
 public:
  ExpertModeProperty expert_mode{[] { return true; }};
  DASolverExpertClientParameters() = default;
  DASolverExpertClientParameters(const DASolverExpertClientParameters&) = default;
  DASolverExpertClientParameters& operator=(const DASolverExpertClientParameters&) = default;
};

class DA2SolverExpertClientParameters
    : public ScheduleParameters<DA2SolverExpertClientParameters, float, false, true> {
 public:
  ExpertModeProperty expert_mode{[] { return true; }};
  DA2SolverExpertClientParameters() = default;
  DA2SolverExpertClientParameters(const DA2SolverExpertClientParameters&) = default;
  DA2SolverExpertClientParameters& operator=(const DA2SolverExpertClientParameters&) = default;
};

class DAMixedModeSolverClientParameters
    : public ScheduleParameters<DAMixedModeSolverClientParameters, std::int32_t, true, false> {};

class DA2MixedModeSolverClientParameters
    : public ScheduleParameters<DA2MixedModeSolverClientParameters, float, false, false> {};

// The plain solver families: their expert flag is the constant false, sent
// in every request but not shown in Python.
template <class Self>
class PlainSolverParameters : public IFujitsuParam<Self> {
  struct Values {
    std::optional<std::int32_t> number_iterations, number_runs;
    std::optional<SolutionMode> solution_mode;
    std::optional<GuidanceConfig> guidance_config;
  } v_;

 protected:
  PlainSolverParameters() = default;
  PlainSolverParameters(const PlainSolverParameters& o) : v_(o.v_) {}
  PlainSolverParameters& operator=(const PlainSolverParameters& o) {
    v_ = o.v_;
    return *this;
  }

 public:
  ClientProperty<SolutionMode> solution_mode = BindOptionalAccessor(v_.solution_mode);
  ClientProperty<std::int32_t> number_iterations = BindOptionalAccessor(v_.number_iterations);
  ClientProperty<GuidanceConfig> guidance_config = BindOptionalAccessor(v_.guidance_config);
  ExpertModeProperty expert_mode{[] { return false; }};
  ClientProperty<std::int32_t> number_runs = BindOptionalAccessor(v_.number_runs);

  utility::json::Object ToJsonObject() const { return ParametersToJson(*this); }

  template <class F>
  void VisitValues(F&& f) const {
    f("number_iterations", v_.number_iterations);
    f("number_runs", v_.number_runs);
    f("solution_mode", v_.solution_mode);
    f("guidance_config", v_.guidance_config);
  }
  template <class F>
  static void VisitProperties(F&& f) {
    f("solution_mode", &Self::solution_mode);
    f("number_iterations", &Self::number_iterations);
    f("guidance_config", &Self::guidance_config);
    f("number_runs", &Self::number_runs);
  }
};

class DASolverClientParameters : public PlainSolverParameters<DASolverClientParameters> {};
class DA2SolverClientParameters : public PlainSolverParameters<DA2SolverClientParameters> {};

}  // namespace libkavit::client::fujitsu
