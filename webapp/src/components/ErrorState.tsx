import { Alert, Button } from 'antd';
import { describeError } from '../api/client';

// A failed load: full-size when nothing could be shown, a slim banner when
// older data is still on screen.
export function ErrorState({ error, onRetry, compact }: { error: unknown; onRetry?: () => void; compact?: boolean }) {
  return (
    <Alert
      type={compact ? 'warning' : 'error'}
      showIcon
      style={{ marginBottom: 12 }}
      message={compact ? 'Could not refresh; showing the last data received.' : 'Could not load'}
      description={compact ? undefined : describeError(error)}
      action={
        onRetry && (
          <Button size="small" onClick={onRetry}>
            Retry
          </Button>
        )
      }
    />
  );
}
