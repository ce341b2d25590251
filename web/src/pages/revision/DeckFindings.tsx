// The personal-data findings of a linked deck in the review, each placed on its slide and element.
import { useEffect, useMemo, useState, type ComponentProps } from 'react';
import type { PrivacyFinding } from '../../api/privacy';
import { deckFindingPlace, deckTextParts } from '../../brand/slides/utils';
import { PrivacyFindingsPanel } from '../../privacy/PrivacyFindingsPanel';
import { slidesApi } from '../../slides/api';
import type { Deck } from '../../slides/types';

type PanelProps = Omit<ComponentProps<typeof PrivacyFindingsPanel>, 'subjectType' | 'subjectId' | 'placeOf'>;

export function DeckFindings({ deckId, ...rest }: { deckId: string } & PanelProps) {
  const [deck, setDeck] = useState<Deck | null>(null);
  useEffect(() => {
    let live = true;
    slidesApi.deck(deckId).then(
      (d) => live && setDeck(d),
      () => undefined, // without the deck the findings keep their plain place
    );
    return () => {
      live = false;
    };
  }, [deckId]);
  const parts = useMemo(() => (deck ? deckTextParts(deck).parts : null), [deck]);
  const placeOf = (f: PrivacyFinding) =>
    parts && f.location?.type === 'TEXT' ? deckFindingPlace(parts, f.location.char_start, f.location.char_end) : null;
  return <PrivacyFindingsPanel subjectType="deck" subjectId={deckId} placeOf={placeOf} {...rest} />;
}
