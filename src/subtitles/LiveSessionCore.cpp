/*
 * Turns the capture status into French overlay text and keeps the list of running coroutines.
 * Tasks enter the list through spawn() and are cancelled together by end().
 */
#include "subtitles/LiveSessionCore.h"

namespace tessarine {

std::optional<std::string> LiveCaptureStatus::statusMessage() const {
    switch (kind_) {
        case Kind::idle:
        case Kind::capturing: return std::nullopt;
        case Kind::requestingPermission: return "En attente d'autorisation audio...";
        case Kind::permissionDenied:
            return "Autorisation audio refusée. Allez dans Paramètres > Confidentialité > Microphone";
        case Kind::loadingEngine: return "Chargement du moteur de reconnaissance...";
        case Kind::startingCapture: return "Démarrage de la capture audio...";
        case Kind::error: return "Erreur: " + errorText_;
        case Kind::captureLost:
            return "Le son de l'ordinateur n'est plus capturé : la sortie audio ou le serveur de son a disparu. "
                   "L'écoute reprendra toute seule dès qu'ils seront de retour ; sinon, cliquez sur Démarrer.";
    }
    return std::nullopt;
}

TaskHandle LiveSessionCore::spawn(Async<void> body) {
    mainThread_.check();
    // Finished tasks are dropped on each start, which keeps the list from growing over a long
    // session.
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.isDone(); });
    TaskHandle task = TaskHandle::start(mainQueue, std::move(body));
    tasks_.push_back(task);
    return task;
}

void LiveSessionCore::end() {
    mainThread_.check();
    // The token expires before the first cancel, so code that runs because of a cancellation
    // already sees the coordinator as gone.
    alive_.reset();
    for (const auto& task : tasks_) task.cancel();
    tasks_.clear();
}

}  // namespace tessarine
