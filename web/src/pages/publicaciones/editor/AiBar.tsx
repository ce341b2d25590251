// The AI bar above the units: the instructions and the button that asks for a draft when the AI
// can write one, otherwise the line that says the editor works with templates and rules.
import { Button, TextField } from '../../../events/kit';
import { noAiLine, type PublicationAi } from './ai';

export function AiBar({ ai }: { ai: PublicationAi }) {
  if (!ai.statusLoaded) return null;
  if (!ai.available('DRAFT')) {
    return (
      <p className="muted pub-ai-bar" role="note">
        {noAiLine(ai.status)}
      </p>
    );
  }
  const engine = ai.engine;
  return (
    <div className="lv-row pub-ai-bar">
      <TextField
        label={`Indicaciones para ${engine}`}
        hideLabel
        placeholder={`Indicaciones para ${engine} (opcional): tono, extensión, enfoque…`}
        value={ai.instruction}
        onChange={(e) => ai.setInstruction(e.target.value)}
      />
      <Button
        icon="pen"
        busy={ai.busy === 'DRAFT'}
        disabled={ai.busy !== null}
        onClick={() => void ai.ask({ kind: 'DRAFT' })}
      >
        {`Borrador con ${engine}…`}
      </Button>
    </div>
  );
}
