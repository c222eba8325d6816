#pragma once
// The pieces of an outcome document that a certificate repeats: plan records and sets, written
// as the outcome writes them and read back with the checks of JsonReader, built by the
// library's own factories.

#include <cstddef>
#include <string>

#include "qor/io/json_reader_internal.hpp"
#include "qor/io/json_writer.hpp"
#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::io::detail {

void write_record(JsonWriter& w, std::size_t plan, const planning::PlanRecord& record);
void write_record(JsonWriter& w, std::size_t plan, const planning::CompactPlanRecord& record);

// A number, or null for a nonfinite one (written as null); `null_value` is what null reads as.
bool real_or_null(JsonReader& r, const json& v, const std::string& ptr, double null_value, double& out);

bool read_counts(JsonReader& r, const json& v, const std::string& ptr, std::vector<std::size_t>& out);
bool read_reals(JsonReader& r, const json& v, const std::string& ptr, std::vector<double>& out);

// A set as write_set writes it; `dimension` is used when the set's own members leave it open.
bool read_set(JsonReader& r, const json& v, const std::string& ptr, std::size_t dimension,
              std::optional<sets::Set>& out);

// One record of "plans", whose "plan" member must be `plan`.
bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, planning::PlanRecord& out);
bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan,
                 planning::CompactPlanRecord& out);
bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, planning::RejectedPlan& out);

}  // namespace qor::io::detail
