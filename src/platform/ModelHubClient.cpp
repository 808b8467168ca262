/*
 * Checks the names a model download depends on and words its errors. Repository identifiers are
 * split at a slash and each half is tested, listed paths are tested component by component, and
 * file names are matched against glob patterns. A bad name is signalled by nullopt or false, not
 * by an exception.
 */
#include "platform/ModelHubClient.h"

namespace tessarine {

namespace {

bool isRepositoryPart(std::string_view part) {
    if (part.empty() || part.size() > 96) return false;
    for (unsigned char c : part) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '.';
        if (!allowed) return false;
    }
    // cacheFolderName() joins the halves with "--", so a '-' at an edge would make folders
    // collide: owner "a-" with name "b" and owner "a" with name "-b" both give "models--a---b".
    auto edge = [](char c) { return c == '-' || c == '.'; };
    if (edge(part.front()) || edge(part.back())) return false;
    return part.find("--") == std::string_view::npos && part.find("..") == std::string_view::npos;
}

std::string describe(ModelHubError::Case c, const std::string& detail) {
    switch (c) {
        case ModelHubError::Case::refusedEndpoint: return "Adresse du dépôt de modèles refusée : " + detail;
        case ModelHubError::Case::network: return detail;
        case ModelHubError::Case::httpStatus: return "Le dépôt de modèles a répondu " + detail;
        case ModelHubError::Case::invalidListing: return "Liste des fichiers du modèle illisible : " + detail;
        case ModelHubError::Case::unsafeFileName: return "Nom de fichier refusé dans le dépôt : " + detail;
        case ModelHubError::Case::noModelFiles: return "Aucun fichier de modèle dans le dépôt " + detail;
        case ModelHubError::Case::sizeMismatch: return "Taille inattendue pour " + detail;
        case ModelHubError::Case::hashMismatch: return "Empreinte inattendue pour " + detail;
        case ModelHubError::Case::fileSystem: return "Écriture des fichiers du modèle impossible : " + detail;
        case ModelHubError::Case::cancelled: return "Téléchargement annulé";
    }
    return detail;
}

bool matchFrom(std::string_view pattern, std::string_view name) {
    // Iterative glob with one backtrack point per '*'.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing, and its place is remembered for a later retry. With
            // "*.bin" and "a.b.bin", ".b" matches at first, then 'i' meets '.'; the star grows
            // until it covers "a.b" and the rest fits.
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && name[n] != '/' && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '/' && name[n] == '/') {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos && name[starN] != '/') {
            // Gives the latest star one more character and retries the pattern just after it. The
            // test on name[starN] keeps a star from swallowing a '/'.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here means the name ended too soon: "a?" does not match "a", while "a*"
    // does.
    return p == pattern.size();
}

}  // namespace

std::optional<HubRepositoryId> HubRepositoryId::parse(std::string_view text) {
    // Splitting at the first slash is enough: "a/b/c" gives the name "b/c", which
    // isRepositoryPart() refuses because '/' is not an allowed character.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = text.substr(0, slash);
    const std::string_view name = text.substr(slash + 1);
    if (!isRepositoryPart(owner) || !isRepositoryPart(name)) return std::nullopt;
    return HubRepositoryId{std::string(owner), std::string(name)};
}

// The base class is initialised first, so describe() reads detail before it is moved into detail_.
ModelHubError::ModelHubError(Case c, std::string detail)
    : std::runtime_error(describe(c, detail)), case_(c), detail_(std::move(detail)) {}

bool isSafeRepositoryPath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        // With no further slash, find() returns npos and min() turns it into the end of the path.
        // "a/" therefore yields "a", then an empty component, and is refused.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == path.size()) break;
        start = slash + 1;
    }
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

bool matchesFilePattern(std::string_view pattern, std::string_view name) { return matchFrom(pattern, name); }

}  // namespace tessarine
