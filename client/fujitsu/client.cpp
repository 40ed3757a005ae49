/*
 * Renders a QUBO matrix or a binary polynomial as a JSON request body, exchanges it with the
 * service and turns the answer into a Result. The Solve overloads all meet in SolveBinary, which
 * builds the body, passes it to Exchange and parses what comes back. Exchange chooses by endpoint
 * generation between a synchronous post, repeated after request-limit answers, and a posted job.
 * Spin problems are converted to binary form before they enter this path, and their values are
 * mapped back to spins as its last step.
 */
#include "client/fujitsu/client.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ranges>
#include <string>
#include <string_view>

#include "client/fujitsu/errors.hpp"
#include "client/fujitsu/poly_terms.hpp"
#include "client/dump_file.hpp"
#include "client/http.hpp"
#include "client/json.hpp"
#include "client/spin_values.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_convert.hpp"
#include "core/sent_form.hpp"

namespace libkavit::client {

namespace json = utility::json;

namespace {

// Overloaded on the cell type, so the row and matrix templates write real or integer literals
// without a branch of their own.
void AppendNumber(std::string& out, double v) { json::AppendReal(out, v); }
void AppendNumber(std::string& out, int v) { json::AppendInteger(out, v); }

// Appends the `n` zeros below the diagonal of a row, each followed by ",",
// copied from a run prepared once per rendering thread.
template <class T>
void AppendZeros(std::string& out, std::size_t n) {
  // The zero is spelled like the other cells of the row: three zeros are "0.0,0.0,0.0," for double
  // and "0,0,0," for int. The trailing comma is right because the diagonal cell always follows.
  constexpr std::string_view zero = std::is_same_v<T, double> ? "0.0," : "0,";
  // Being thread_local, the run needs no lock. It only grows, so a shorter row later copies a
  // prefix of it.
  thread_local std::string run;
  const std::size_t bytes = n * zero.size();
  while (run.size() < bytes) run += zero;
  // The byte count is a multiple of one zero's length, so the cut never falls inside a zero.
  out.append(run, 0, bytes);
}

// {"qubo":[{"qubo_row":[...]},...]}: every row whole, zeros below the
// diagonal.
template <class T>
void AppendRows(std::string& out, const QuboMatrix<T>& matrix) {
  const std::size_t n = matrix.size();
  out += "{\"qubo\":";
  // A row's text depends only on its index and the matrix, and the lambda writes only to the
  // string it is handed, so no row relies on another having been rendered.
  json::Serialize(
      out, std::views::iota(std::size_t(0), n),
      [&matrix, n](std::string& text, std::size_t r) {
        text += "{\"qubo_row\":[";
        AppendZeros<T>(text, r);
        // The row pointer starts at the diagonal, so row[k] is the cell of column r + k. For n = 3
        // and r = 1, one zero is written, then row[0] for column 1 and row[1] for column 2: three
        // cells, as in every row.
        const T* row = matrix.row(r);
        for (std::size_t k = 0; k < n - r; ++k) {
          if (k) text.push_back(',');
          AppendNumber(text, row[k]);
        }
        text += "]}";
      },
      true);
  out.push_back('}');
}

// Counts up to the highest index, gaps included: a polynomial in x0 and x5 gives 6. A polynomial
// of degree 0 has no index to take the maximum of, hence the separate 0.
template <class T>
std::size_t VariableCount(const Poly<Binary, T>& poly) {
  return poly.Degree() > 0 ? std::size_t(poly.MaxIndex()) + 1 : 0;
}
template <class T>
std::size_t VariableCount(const QuboMatrix<T>& matrix) {
  return matrix.size();
}

// The variables the request names: those of the terms, or every row of a
// matrix.
template <class T>
fujitsu::SentVariables SentVariablesOf(const Poly<Binary, T>& poly) {
  return fujitsu::VariablesOf(poly);
}
template <class T>
fujitsu::SentVariables SentVariablesOf(const QuboMatrix<T>& matrix) {
  return fujitsu::SentVariables(matrix.size(), true);
}

// Builds the whole body for either kind of problem. The callback holds the problem by reference,
// so the object must be dumped before this function returns, as it is here.
template <class Client, class Problem>
std::string RequestJson(const Client& client, const char* problem_key, const Problem& problem) {
  json::Object o;
  o.Append(problem_key, [&problem](std::string& out) {
    // A problem with a `terms` member is written as a polynomial, anything else as matrix rows.
    if constexpr (requires { problem.terms; }) fujitsu::AppendPolyTerms(out, problem);
    else AppendRows(out, problem);
  });
  o.Append(Client::Family::kRequestKey, client.parameters.ToJsonObject());
  return o.Dump(false);
}

}  // namespace

template <class P, fujitsu::EndpointVersion E, bool B>
std::string FujitsuClient<P, E, B>::MakeRequestJson(const Poly<Binary, double>& poly) const {
  return RequestJson(*this, "binary_polynomial", poly);
}
template <class P, fujitsu::EndpointVersion E, bool B>
std::string FujitsuClient<P, E, B>::MakeRequestJson(const Poly<Binary, int>& poly) const {
  return RequestJson(*this, "binary_polynomial", poly);
}
template <class P, fujitsu::EndpointVersion E, bool B>
std::string FujitsuClient<P, E, B>::MakeRequestJson(const QuboMatrix<double>& matrix) const {
  return RequestJson(*this, "qubo_matrix", matrix);
}
template <class P, fujitsu::EndpointVersion E, bool B>
std::string FujitsuClient<P, E, B>::MakeRequestJson(const QuboMatrix<int>& matrix) const {
  return RequestJson(*this, "qubo_matrix", matrix);
}

// Runs one synchronous solve on a single HttpClient. The health check comes before the dump and
// the post, so when it throws, no request file is written and no problem is sent.
template <class P, fujitsu::EndpointVersion E, bool B>
rapidjson::Document FujitsuClient<P, E, B>::PostQuboSolve(const std::string& body, std::size_t num_vars) const {
  using Errors = fujitsu::DAErrors;
  HttpClient http(url_, proxy_.value_or(""));
  // Set before the first request, since the limits depend on the problem's size; the same body
  // limit is used again when the answer is parsed.
  http.SetLimits(LimitsFor(num_vars));
  rapidjson::Document document;
  const HttpHeaders headers = fujitsu::ApiHeaders(token_, Generation::kKeyHeader);
  fujitsu::HealthCheck<Errors>(http, headers, document);
  WriteDumpFileIfWanted(write_request_data_, body);
  const std::string path = std::string("/") + Generation::kApiVersion + "/qubo/solve";
  double pause = kFirstRepostPause;
  std::string answer;
  // Only a request-limit error leads to another pass; other exceptions leave the loop at once.
  for (int repost = 0;; ++repost) {
    try {
      answer = http.PostRequest(path, body, fujitsu::kJsonContentType, headers, fujitsu::NoResponseError<Errors>(),
                                fujitsu::ErrorResponseError<Errors>(document, http), false, false);
      break;
    } catch (const FujitsuDARequestLimitError&) {
      // With a limit of 5 this rethrows on the sixth refused post. The five pauses before it are
      // 0.1, 0.2, 0.4, 0.8 and 1.6 units, 3.1 in all.
      if (repost >= kRequestLimitReposts) throw;
    }
    // The service refused the request, so posting it again solves nothing
    // twice; the pauses give its running requests time to end.
    const auto unit = fujitsu::WaitUnit();
    // The product is taken as microseconds: with a unit of one second, the first pause is 0.1 *
    // 1000000 = 100000 microseconds.
    fujitsu::SleepInterruptibly(std::chrono::microseconds(static_cast<std::int64_t>(pause * unit.count())));
    pause *= 2;
  }
  // Written before parsing, so an answer that cannot be parsed still reaches the dump file.
  WriteDumpFileIfWanted(write_response_data_, answer);
  fujitsu::ParseJsonBody<Errors>(document, answer, http.Limits().max_body_bytes);
  return document;
}

template <class P, fujitsu::EndpointVersion E, bool B>
rapidjson::Document FujitsuClient<P, E, B>::Exchange(const std::string& body, std::size_t num_vars) const {
  if constexpr (E == fujitsu::EndpointVersion::V1) {
    return PostQuboSolve(body, num_vars);
  } else {
    const fujitsu::JobSettings settings = fujitsu::JobSettingsOf(*this, num_vars);
    // own_jobs_ belongs to this client object; copying a client does not carry it over.
    rapidjson::Document answer = fujitsu::JobExchange<fujitsu::DAErrors>(fujitsu::kJobApiV2, settings, own_jobs_).Run(body);
    // The type is tested first because RapidJSON's HasMember requires an object.
    if (answer.IsObject() && answer.HasMember("error")) throw FujitsuDAJobError(answer);
    return answer;
  }
}

template <class P, fujitsu::EndpointVersion E, bool B>
template <class Problem>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::SolveBinary(const Problem& problem, double offset,
                                                                            bool spins) const {
  // The body is rendered before any contact with the service, so a problem that cannot be written,
  // such as one with a cubic term, throws without anything having been sent.
  const std::string body = MakeRequestJson(problem);
  const std::size_t num_vars = VariableCount(problem);
  const rapidjson::Document answer = Exchange(body, num_vars);
  Result r(fujitsu::ParseQuboResponse(answer, offset, num_vars, SentVariablesOf(problem)));
  if (spins) BinaryResultToSpins(r);
  return r;
}

template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const Poly<Binary, double>& poly,
                                                                      double offset) const {
  return SolveBinary(poly, offset, false);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const Poly<Binary, int>& poly,
                                                                      double offset) const {
  return SolveBinary(poly, offset, false);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const Poly<Ising, double>& poly) const {
  // The conversion returns a single polynomial and no separate constant, so there is nothing to
  // add to the energies and the offset is 0.
  return SolveBinary(BinaryFormSent(poly), 0.0, true);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const Poly<Ising, int>& poly) const {
  return SolveBinary(BinaryFormSent(poly), 0.0, true);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const QuboMatrix<double>& matrix,
                                                                      double constant) const {
  // The matrix body has no field for a constant, so it is added to the energies when the answer is
  // read.
  return SolveBinary(matrix, constant, false);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const QuboMatrix<int>& matrix,
                                                                      double constant) const {
  return SolveBinary(matrix, constant, false);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const IsingMatrix<double>& matrix,
                                                                      double constant) const {
  // k takes in the constant that the change from spins to bits produces; passed as the offset, it
  // brings the energies back to those of the spin problem.
  auto [q, k] = BinaryFormSent(matrix, constant);
  return SolveBinary(q, k, true);
}
template <class P, fujitsu::EndpointVersion E, bool B>
typename FujitsuClient<P, E, B>::Result FujitsuClient<P, E, B>::Solve(const IsingMatrix<int>& matrix,
                                                                      int constant) const {
  auto [q, k] = BinaryFormSent(matrix, constant);
  // The offset only shifts the energies, in doubles: the exact constant.
  return SolveBinary(q, static_cast<double>(k), true);
}

// The member templates are defined in this source file and the header declares these
// instantiations extern, so a new family needs a line in both places or its users fail to link.
// The endpoint generation is left to its default, which comes from the family.
template class FujitsuClient<fujitsu::DAPTSolverClientParameters>;
template class FujitsuClient<fujitsu::DA2PTSolverClientParameters>;
template class FujitsuClient<fujitsu::DASolverExpertClientParameters>;
template class FujitsuClient<fujitsu::DA2SolverExpertClientParameters>;
template class FujitsuClient<fujitsu::DAMixedModeSolverClientParameters>;
template class FujitsuClient<fujitsu::DA2MixedModeSolverClientParameters>;
template class FujitsuClient<fujitsu::DASolverClientParameters>;
template class FujitsuClient<fujitsu::DA2SolverClientParameters>;

}  // namespace libkavit::client
