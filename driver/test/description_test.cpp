/*
 * Holds the fixture descriptions, the binary64 text form and the provenance values to texts
 * written out separately. The descriptions are serialised with canonical_text and compared with
 * literal_descriptions, and the digest is rebuilt from those same literals. A change to a
 * description therefore has to be made in the literals and in the fixed digest as well before
 * these tests pass again.
 */
#include "driver/description.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "driver/fixture_table.hpp"
#include "driver/provenance.hpp"
#include "driver/test/literal_descriptions.hpp"
#include "driver/trial.hpp"

namespace qor::driver {
namespace {

using nlohmann::json;
using test_data::literal_descriptions;

TEST(Description, EachSerialisesToItsLiteralText) {
  for (const auto& literal : literal_descriptions) {
    EXPECT_EQ(canonical_text(describe_fixture(literal.name)), literal.text) << literal.name;
  }
}

TEST(Description, LiteralsListTheFixturesInTableOrder) {
  const auto table = make_fixture_table();
  // Order matters beyond this test, because the fixture digest joins the texts in table order.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, literal_descriptions[i].name);
}

TEST(Description, IsBuiltAnewOnEveryCall) {
  json first = describe_fixture("integrator");
  // The edit must stay in this copy and not reach a later caller.
  first["input"]["safe_bound"] = 3;
  EXPECT_EQ(describe_fixture("integrator")["input"]["safe_bound"], 10.0);
}

TEST(Description, IntegratorAndUnsupportedShareTheirInput) {
  const std::string integrator = canonical_text(describe_fixture("integrator").at("input"));
  const std::string unsupported = canonical_text(describe_fixture("unsupported").at("input"));
  EXPECT_EQ(integrator, unsupported);
  EXPECT_EQ(content_sha256(integrator), content_sha256(unsupported));
  // Computed with a separate SHA-256 implementation over the published input text.
  EXPECT_EQ(content_sha256(integrator), "6f1b01083814fe8587d034a10362a21470f3137a44f846212e27b26f786c4206");
  EXPECT_NE(canonical_text(describe_fixture("integrator")), canonical_text(describe_fixture("unsupported")));
}

// JSON equality takes 10 and 10.0 as equal, but their texts differ and so would the digests, hence
// the checks on the kind of number.
TEST(Description, NumberKindsSurvive) {
  const json l19 = describe_fixture("l19");
  EXPECT_TRUE(l19["input"]["safe_bound"].is_number_integer());
  EXPECT_FALSE(l19["input"].contains("pre_cancelled"));
  const json integrator = describe_fixture("integrator");
  EXPECT_TRUE(integrator["input"]["safe_bound"].is_number_float());
  EXPECT_TRUE(integrator["limits"]["near_optimal_tolerance"].is_number_integer());
  const json b08 = describe_fixture("b08_rounded");
  EXPECT_TRUE(b08["limits"]["near_optimal_tolerance"].is_number_float());
  EXPECT_EQ(canonical_text(b08["limits"]), R"({"max_plans":625,"max_points_per_stage":256,"near_optimal_tolerance":1e-08})");
  // The authored half-widths keep their short decimals, such as 0.3 and 1.0, while the built
  // vertices hold 0.30000000000000004 and 0.9999999999999999.
  EXPECT_EQ(canonical_text(b08["input"]["authored_disturbance_halfwidths"]), "[[0.1,0.1],[0.2,0.4],[0.3,0.7],[0.4,1.0]]");
}

TEST(Description, UnknownNamesAreRejected) {
  // Near misses in case, length and trailing whitespace must not match.
  for (const char* name : {"L19", "", "l19 ", "B08_rounded", "integrator\n", "b08"}) {
    try {
      std::ignore = describe_fixture(name);
      ADD_FAILURE() << '"' << name << "\" was described";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "unknown fixture metadata") << name;
    }
  }
}

TEST(Binary64Hex, WritesEveryNumberExactly) {
  struct Case {
    double value;
    const char* text;
  };
  // For example, 1024.5 is 2^10 * (1 + 2^-11); bit 11 of the fraction is the 2 in the third hex
  // digit, which gives 002. Since -0.0 == 0.0 holds, only the sign bit can tell the two zeros
  // apart.
  const Case cases[] = {
      {0.1, "0x1.999999999999ap-4"},
      {-0.1, "-0x1.999999999999ap-4"},
      {1.0, "0x1.0000000000000p+0"},
      {-2.0, "-0x1.0000000000000p+1"},
      {0.30000000000000004, "0x1.3333333333334p-2"},
      {0.9999999999999999, "0x1.fffffffffffffp-1"},
      {1024.5, "0x1.0020000000000p+10"},
      {std::numeric_limits<double>::max(), "0x1.fffffffffffffp+1023"},
      {std::numeric_limits<double>::min(), "0x1.0000000000000p-1022"},
      {0.0, "0x0p+0"},
      {-0.0, "-0x0p+0"},
      {std::numeric_limits<double>::denorm_min(), "0x0.0000000000001p-1022"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(binary64_hex(c.value), c.text) << c.text;
}

TEST(Description, B08VerticesAreTheBuiltValues) {
  // The first index is the stage, the second the corner within it, the third the coordinate.
  const json vertices = describe_fixture("b08_rounded")["input"]["disturbance_vertices_binary64_hex"];
  ASSERT_EQ(vertices.size(), 4u);
  // (-a, -b), (-a, b), (a, -b), (a, b); a_2 and b_3 one unit away from the decimals they show.
  EXPECT_EQ(vertices[2][0], json::array({"-0x1.3333333333334p-2", "-0x1.6666666666666p-1"}));
  EXPECT_EQ(vertices[3][3], json::array({"0x1.999999999999ap-2", "0x1.fffffffffffffp-1"}));
  EXPECT_EQ(vertices[0][1], json::array({"-0x1.999999999999ap-4", "0x1.999999999999ap-4"}));
}

TEST(Provenance, FixtureDigestCoversTheEightLiteralTexts) {
  std::string texts;
  for (const auto& literal : literal_descriptions) {
    texts += literal.text;
    texts += '\n';
  }
  // The literals show that both sides cover the same texts; the fixed digest further down also
  // catches a change made to both sides alike.
  EXPECT_EQ(fixture_sha256(), content_sha256(texts));
  // Computed with a separate SHA-256 implementation over the same eight lines.
  EXPECT_EQ(fixture_sha256(), "9bd4bcff1a2bcf5ef689324e2b687c65fca81bed55337a2ae4bb9258b691b99e");
}

TEST(Provenance, RevisionsAreFortyLowercaseHexDigits) {
  for (const std::string& revision : {std::string(source_commit), std::string(harness_commit)}) {
    // MatchesRegex needs the whole string to match, so a longer revision fails too.
    EXPECT_THAT(revision, ::testing::MatchesRegex("[0-9a-f]{40}"));
  }
}

}  // namespace
}  // namespace qor::driver
