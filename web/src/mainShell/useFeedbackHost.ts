import { useCallback, useRef } from 'react';
import { track } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import {
  aiReportDraft,
  aiReportDraftFor,
  aiReportGeneralPage,
  aiReportPage,
  type AiReportSurface,
} from '../data/parsing';
import type { RestClient } from '../data/rest/client';
import type { FeedbackDraft } from '../data/rest/feedback';
import { feedbackRequest } from './feedback';
import type { NavState } from './navigation';
import type { ShellDispatch } from './useShellNav';

function userAgent(): string {
  try {
    return navigator.userAgent;
  } catch {
    return '';
  }
}

/** The shell as the feedback form's host: opening it (plain or with an AI report) and sending. */
export function useFeedbackHost(
  client: RestClient,
  appVersion: string,
  navRef: { readonly current: NavState },
  dispatch: ShellDispatch,
) {
  const openFeedback = useCallback(
    (draft: FeedbackDraft | null, page: string | null) =>
      dispatch({ type: 'openFeedback', draft, page }),
    [dispatch],
  );
  const reportAiContent = useCallback(
    (surface: AiReportSurface, text: string) => {
      track('ai_content_reported', { surface });
      openFeedback(aiReportDraftFor(surface, text), aiReportPage(surface));
    },
    [openFeedback],
  );
  const reportAiContentGeneral = useCallback(() => {
    track('ai_content_reported', { surface: 'general' });
    openFeedback(aiReportDraft, aiReportGeneralPage);
  }, [openFeedback]);

  // One request per submit: a second click before the busy state renders is dropped here.
  const sendingRef = useRef(false);
  const submitFeedback = useCallback(
    (draft: FeedbackDraft) => {
      if (sendingRef.current) return;
      sendingRef.current = true;
      dispatch({ type: 'feedbackSending' });
      const input = feedbackRequest(draft, {
        page: navRef.current.feedbackPage,
        appVersion,
        userAgent: userAgent(),
      });
      client.submitFeedback(input).then(
        () => {
          sendingRef.current = false;
          dispatch({ type: 'feedbackSent' });
        },
        (error: unknown) => {
          sendingRef.current = false;
          dispatch({ type: 'feedbackFailed', error: errorMessage(error, 'send feedback') });
        },
      );
    },
    [client, dispatch, appVersion, navRef],
  );

  return { openFeedback, reportAiContent, reportAiContentGeneral, submitFeedback };
}

export type FeedbackHost = ReturnType<typeof useFeedbackHost>;
