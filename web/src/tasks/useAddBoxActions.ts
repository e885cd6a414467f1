import { useCallback } from 'react';
import { track } from '../bridge/log';
import { parseWithAi } from '../data/parsing';
import { splitIdeaText } from '../ideas/ideaText';
import type { NewTask } from './AddTaskBox';
import { pushRecentProject } from './projectPicker';
import type { TaskListViewProps } from './taskListProps';

/** What the add box hands back to the list: a new task, a used project, an AI parse, an idea. */
export function useAddBoxActions(latest: { readonly current: TaskListViewProps }) {
  const onCreate = useCallback(
    (task: NewTask) =>
      latest.current.tasks.addTask({
        projectId: task.projectId,
        title: task.title,
        description: task.description,
        dueDate: task.dueDate,
        priority: task.priority,
      }),
    [latest],
  );
  const onProjectUsed = useCallback(
    (id: string) => {
      const { settings: s, onSettingsChange: save } = latest.current;
      save({ recentProjectIds: pushRecentProject(s.recentProjectIds, id) });
    },
    [latest],
  );
  const onSmartParse = useCallback(
    (text: string) => parseWithAi(text, latest.current.projects, latest.current.tasks.client),
    [latest],
  );
  const onCaptureIdea = useCallback(
    async (text: string) => {
      const idea = await latest.current.tasks.client.createIdea(splitIdeaText(text));
      track('idea_captured');
      latest.current.onIdeaCaptured?.(idea.status);
    },
    [latest],
  );
  return { onCreate, onProjectUsed, onSmartParse, onCaptureIdea };
}
