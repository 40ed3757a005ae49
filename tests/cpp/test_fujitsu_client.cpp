// The Digital Annealer clients of the first two generations as values: the
// settings' accessors stay bound to their own object through copies and
// assignments (the Solver copies clients and assigns them in place), and the
// request body of a model is the same whoever holds the client.
#include "client/fujitsu/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace fj = libkavit::client::fujitsu;
using libkavit::Binary;
using libkavit::Poly;
using libkavit::QuboMatrix;
using libkavit::client::FujitsuDAMixedModeSolverClient;
using libkavit::client::FujitsuDAPTSolverClient;

TEST(FujitsuParameters, CopiesAndAssignmentsKeepTheirOwnAccessors) {
  auto source = std::make_unique<fj::DA2SolverExpertClientParameters>();
  source->number_runs.set(16);
  source->guidance_config.set({{"0", true}, {"1", true}});
  fj::DA2SolverExpertClientParameters copy(*source);
  copy.number_runs.set(32);
  EXPECT_EQ(*source->number_runs.get(), 16);

  fj::DA2SolverExpertClientParameters target;
  target.temperature_start.set(1.5f);
  target = *source;  // unset in the source: unset in the target
  EXPECT_FALSE(target.temperature_start.get());
  source.reset();
  target.guidance_config.set({{"2", false}});
  EXPECT_EQ(target.guidance_config.get()->size(), 1u);
  EXPECT_EQ(copy.guidance_config.get()->size(), 2u);
  EXPECT_EQ(target.ToJsonObject().Dump(false), R"({"expert_mode":true,"number_runs":16,"guidance_config":{"2":false}})");
  const auto& same = target;
  target = same;
  EXPECT_EQ(*target.number_runs.get(), 16);
}

TEST(FujitsuClient, CopiesAndAssignmentsKeepTheirOwnAccessors) {
  auto source = std::make_unique<FujitsuDAPTSolverClient>("token", "http://a/da", "");
  source->write_request_data.set("request.json");
  source->parameters.number_replicas.set(20);
  FujitsuDAPTSolverClient copy(*source);
  copy.url.set("http://b/da");
  copy.parameters.number_replicas.set(40);
  EXPECT_EQ(source->url.get(), "http://a/da");
  EXPECT_EQ(*source->parameters.number_replicas.get(), 20);

  FujitsuDAPTSolverClient target;
  target.proxy.set("http://proxy:1");
  target = *source;
  source.reset();
  EXPECT_EQ(target.token.get(), "token");
  EXPECT_FALSE(target.proxy.get());
  EXPECT_EQ(*target.write_request_data.get(), "request.json");
  target.token.set("mine");
  EXPECT_EQ(target.token.get(), "mine");
  EXPECT_EQ(copy.token.get(), "token");
  EXPECT_THROW(target.url.set(""), std::invalid_argument);
  EXPECT_EQ(target.url.get(), "http://a/da");
}

TEST(FujitsuClient, RequestBodies) {
  FujitsuDAMixedModeSolverClient c;
  c.parameters.noise_model.set(fj::NoiseModel::GIBBS);
  c.parameters.offset_increase_rate.set(100);
  c.parameters.temperature_decay.set(0.001f);
  QuboMatrix<int> m(2);
  m(0, 0) = -1;
  m(0, 1) = 3;
  EXPECT_EQ(c.MakeRequestJson(m),
            R"({"qubo_matrix":{"qubo":[{"qubo_row":[-1,3]},{"qubo_row":[0,0]}]},)"
            R"("fujitsuDAMixedMode":{"noise_model":"GIBBS","offset_increase_rate":100,"temperature_decay":0.001}})");
  Poly<Binary, double> p;
  EXPECT_EQ(c.MakeRequestJson(p).substr(0, 36), R"({"binary_polynomial":{"terms":[]},"f)");
}

}  // namespace
