import { FeedbackForm } from './FeedbackForm';
import type { Screen } from './navigation';
import type { ShellContext } from './shellContext';
import { SettingsView } from './tabViews';

/**
 * The screens shown in place of the whole shell (`screenOf` decides which: feedback over
 * settings), or null when the shell itself shows.
 */
export function ReplacingScreen({ screen, shell }: { screen: Screen; shell: ShellContext }) {
  const { nav, dispatch, feedback } = shell;
  if (screen === 'feedback') {
    const formProps = {
      busy: nav.feedbackBusy,
      sent: nav.feedbackSent,
      error: nav.feedbackError,
      onSubmit: feedback.submitFeedback,
      onClose: () => dispatch({ type: 'closeFeedback' }),
    };
    return nav.feedbackDraft ? (
      <FeedbackForm {...formProps} initialDraft={nav.feedbackDraft} />
    ) : (
      <FeedbackForm {...formProps} />
    );
  }
  if (screen === 'settings') {
    return (
      <SettingsView
        settings={shell.settings}
        projects={shell.data.projects}
        onChange={shell.patchSettings}
        onClose={() => dispatch({ type: 'closeSettings' })}
        defaultProjectId={shell.defaultProjectId}
        onDefaultProjectChange={shell.changeDefaultProject}
        onSendFeedback={() => feedback.openFeedback(null, null)}
        onReportAiContent={feedback.reportAiContentGeneral}
        hotkeyUnavailable={shell.wiring.hotkeyUnavailable}
      />
    );
  }
  return null;
}
