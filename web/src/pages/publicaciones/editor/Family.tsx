// A publication's family: the navigation between the original and its variants, the compact view
// of a variant's check against the original, and the dialog that makes a new variant.
import { useState } from 'react';
import { Button, Dialog, Notice, SegmentedControl, SelectField, cx } from '../../../events/kit';
import { kindLongLabels, kindShortLabels, publicationAudienceLabels, publicationKindList } from '../model';

export interface VariantCheck {
  warnings: Array<{ rule: string; message: string; items: string[]; blocking: boolean }>;
  preserved: boolean;
}

export interface FamilyMember {
  piece_id: string;
  title: string;
  kind: string;
  kind_label: string;
  audience?: string | null;
  status: string;
  is_original: boolean;
  axis?: string | null;
  check?: VariantCheck | null;
}

/** A member's button label: "Original", the audience on the audience axis, else the kind. */
export function memberLabel(m: FamilyMember): string {
  if (m.is_original) return 'Original';
  if (m.axis === 'AUDIENCE' && m.audience) return publicationAudienceLabels[m.audience] ?? m.audience;
  return kindShortLabels[m.kind] ?? m.kind_label;
}

export function FamilyNav({ family, currentId, onOpen }: { family: FamilyMember[]; currentId: string; onOpen: (id: string) => void }) {
  if (family.length <= 1) return null;
  return (
    <nav className="lv-row pub-family" aria-label="Familia de la publicación">
      {family.map((m) => {
        const current = m.piece_id === currentId;
        return (
          <Button
            key={m.piece_id}
            size="sm"
            variant={current ? 'primary' : 'secondary'}
            aria-current={current ? 'page' : undefined}
            onClick={() => !current && onOpen(m.piece_id)}
          >
            {memberLabel(m)}
            {m.check ? (
              <>
                <span aria-hidden="true">{m.check.preserved ? ' ✓' : ' ⛔'}</span>
                <span className="sr-only">
                  {m.check.preserved ? ': conserva la certeza' : ': cambia cifras o certeza respecto a la original'}
                </span>
              </>
            ) : null}
          </Button>
        );
      })}
    </nav>
  );
}

/** The title of the check box when the check has warnings. */
export function checkTitle(check: VariantCheck): string {
  const b = check.warnings.filter((w) => w.blocking).length;
  if (b === 0) return 'Revisa lo que cambia respecto a la original.';
  return `Cambia cifras o certeza respecto a la original (${b} ${b === 1 ? 'punto bloqueante' : 'puntos bloqueantes'}): no puede pasar a revisión así.`;
}

export function CompactCheck({ check }: { check: VariantCheck }) {
  if (check.warnings.length === 0) {
    return <p className="muted">Conserva cifras, cautelas, negaciones y condiciones (comprobación automática: léelo igualmente).</p>;
  }
  return (
    <Notice tone={check.warnings.some((w) => w.blocking) ? 'block' : 'warn'} title={checkTitle(check)}>
      <ul>
        {check.warnings.map((w, i) => (
          <li key={i}>
            {w.message}
            {w.items.length ? `: ${w.items.join(' · ')}` : ''}
          </li>
        ))}
      </ul>
    </Notice>
  );
}

export function VariantDialog({
  open,
  kind,
  audience,
  busy,
  onClose,
  onCreate,
  proposeLabel,
  proposing,
  onPropose,
}: {
  open: boolean;
  kind: string;
  audience: string;
  busy: boolean;
  onClose: () => void;
  onCreate: (args: { audience: string } | { kind: string }) => void;
  /** The label of the AI adaptation button, when the AI can adapt. */
  proposeLabel?: string | null;
  proposing?: boolean;
  onPropose?: (args: { audience: string } | { kind: string }) => void;
}) {
  const audiences = Object.entries(publicationAudienceLabels).filter(([a]) => a !== audience);
  const kinds = publicationKindList.filter(([k]) => k !== kind);
  const [axis, setAxis] = useState('AUDIENCE');
  const [toAudience, setToAudience] = useState(audiences[0]?.[0] ?? '');
  const [toKind, setToKind] = useState(kinds[0]?.[0] ?? '');
  const target = () => (axis === 'AUDIENCE' ? { audience: toAudience } : { kind: toKind });
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Nueva variante enlazada"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          {proposeLabel && onPropose ? (
            <Button busy={proposing} disabled={busy} onClick={() => onPropose(target())}>
              {proposeLabel}
            </Button>
          ) : null}
          <Button variant="primary" busy={busy} disabled={proposing} onClick={() => onCreate(target())}>
            Crear variante
          </Button>
        </>
      }
    >
      <div className={cx('lv-stack')}>
        <p>
          Una variante es una pieza derivada de esta, no una copia suelta: queda enlazada a la original y se comprueba contra
          ella. No puede añadir cifras ni perder cautelas, negaciones o condiciones.
        </p>
        <SegmentedControl
          label="Qué cambia en la variante"
          value={axis}
          onValueChange={setAxis}
          options={[
            { value: 'AUDIENCE', label: 'Otra audiencia' },
            { value: 'PLATFORM', label: 'Otro formato' },
          ]}
        />
        {axis === 'AUDIENCE' ? (
          <SelectField
            label="Audiencia de la variante"
            value={toAudience}
            onValueChange={setToAudience}
            hint={`La original es para ${(publicationAudienceLabels[audience] ?? audience).toLowerCase()}.`}
            options={audiences.map(([value, label]) => ({ value, label }))}
          />
        ) : (
          <SelectField
            label="Formato de la variante"
            value={toKind}
            onValueChange={setToKind}
            hint={`La original es: ${kindLongLabels[kind] ?? kind}.`}
            options={kinds.map(([value, label]) => ({ value, label }))}
          />
        )}
        <p className="muted">
          {axis === 'AUDIENCE'
            ? '«Crear variante» copia el texto tal cual para que lo adaptes tú a la nueva audiencia.'
            : '«Crear variante» reparte el texto en el nuevo formato por oraciones completas: no resume ni elimina frases.'}
        </p>
      </div>
    </Dialog>
  );
}
