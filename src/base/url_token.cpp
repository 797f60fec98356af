#include "base/url_token.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view HIDDEN = "…";

// Where the path begins (after "scheme://authority"), or 0 when there is no scheme.
std::size_t path_start(std::string_view url)
{
    const auto scheme = url.find("://");
    const auto authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    return std::min(url.find_first_of("/?#", authority), url.size());
}

struct Span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The token segment after a "/webhook/" segment of the path, if any.
std::optional<Span> path_token(std::string_view url)
{
    const auto start = path_start(url);
    const auto path_end = std::min(url.find_first_of("?#", start), url.size());
    static constexpr std::string_view WEBHOOK = "/webhook/";
    for (auto pos = url.find(WEBHOOK, start); pos != std::string_view::npos && pos < path_end;
         pos = url.find(WEBHOOK, pos + 1)) {
        const auto begin = pos + WEBHOOK.size();
        const auto end = std::min(url.find('/', begin), path_end);
        if (end > begin)
            return Span{begin, end};
    }
    return std::nullopt;
}

// The value spans of every "token" query parameter.
std::vector<Span> query_tokens(std::string_view url)
{
    std::vector<Span> spans;
    const auto query = url.find('?', path_start(url));
    if (query == std::string_view::npos)
        return spans;
    const auto end = std::min(url.find('#', query), url.size());
    for (auto pos = query + 1; pos < end;) {
        const auto next = std::min(url.find('&', pos), end);
        const auto pair = url.substr(pos, next - pos);
        if (pair.starts_with("token=") || pair == "token")
            spans.push_back({pos + std::min<std::size_t>(6, pair.size()), next});
        pos = next + 1;
    }
    return spans;
}

} // namespace

bool url_carries_token(std::string_view url)
{
    return path_token(url) || !query_tokens(url).empty();
}

std::string hide_url_token(std::string_view url)
{
    std::vector<Span> spans = query_tokens(url);
    if (const auto segment = path_token(url))
        spans.insert(spans.begin(), *segment);
    std::string out;
    std::size_t copied = 0;
    for (const auto& span : spans) {
        out.append(url.substr(copied, span.begin - copied));
        out.append(HIDDEN);
        copied = span.end;
    }
    out.append(url.substr(copied));
    return out;
}

bool constant_time_equals(std::string_view presented, std::string_view secret)
{
    unsigned char difference = presented.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const auto p = i < presented.size() ? presented[i] : '\0';
        difference |= static_cast<unsigned char>(p ^ secret[i]);
    }
    return difference == 0;
}
